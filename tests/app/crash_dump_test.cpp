// SPDX-License-Identifier: ISC
// A running quillmar holds its private key in memory: the process is not
// dumpable, so its /proc files belong to root whoever runs it (no core, no
// ptrace, no /proc/PID/mem for the same user), and key files are still
// published through /proc/self/fd.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "app/unprivileged.h"
#include "support/program.h"

namespace fs = std::filesystem;
using namespace qm::test;

namespace {

bool underLauncher() {
  const char* launcher = std::getenv("QUILLMAR_TEST_LAUNCHER");
  return launcher != nullptr && *launcher != '\0';
}

// Everything in `dir` handed to the user the program runs as.
void giveToProgramUser(const fs::path& dir) {
  if (::geteuid() != 0) return;
  const UserIds nobody = unprivilegedUser();
  ASSERT_EQ(::chown(dir.c_str(), nobody.uid, nobody.gid), 0);
  for (const auto& entry : fs::directory_iterator(dir))
    ASSERT_EQ(::lchown(entry.path().c_str(), nobody.uid, nobody.gid), 0);
}

uid_t ownerOf(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// A /proc file's text, empty once the process is gone.
std::string readProc(const std::string& path) {
  try {
    return readFile(path);
  } catch (const std::exception&) {
    return {};
  }
}

// The state letter of /proc/PID/stat (S: asleep), empty while it is not there.
std::string processState(const std::string& pid) {
  const std::string stat = readProc("/proc/" + pid + "/stat");
  const auto end = stat.rfind(") ");
  return end == std::string::npos ? std::string() : stat.substr(end + 2, 1);
}

TEST(CrashDumps, ASignWaitingWithItsKeyIsNotDumpable) {
  if (underLauncher()) GTEST_SKIP() << "the program runs under a launcher";
  TempDir dir;
  fs::copy_file(dataPath("keys/p256_private.pem"), dir / "private.pem");
  ASSERT_EQ(::mkfifo((dir / "data").c_str(), 0600), 0);
  giveToProgramUser(dir.path());
  const uid_t user = ::geteuid() == 0 ? unprivilegedUser().uid : ::geteuid();
  ASSERT_NE(user, 0u);

  // The shell's process becomes the program's: its id is the program's.
  std::vector<std::string> argv = {"/bin/sh", "-c", "echo $$ > \"$0\" && exec \"$@\"",
                                   (dir / "pid").string()};
  for (auto& arg : unprivilegedCommand({"sign", "-k", "private.pem", "data"}))
    argv.push_back(std::move(arg));
  Outcome run;
  std::thread runner([&] { run = runCommand(argv, {.cwd = dir.path(), .timeoutSeconds = 30}); });

  // The key is read before the data: the program sleeps in the open of the
  // named pipe, which waits for a writer.
  std::string pid;
  bool waiting = false;
  for (int wait = 0; wait < 1000 && !waiting; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pid.empty()) pid = readProc(dir / "pid");
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    waiting = !pid.empty() && readProc("/proc/" + pid + "/comm") == programName() + "\n" &&
              processState(pid) == "S";
  }
  EXPECT_TRUE(waiting) << "the program did not come to wait on the pipe";
  if (waiting) {
    const std::string status = readProc("/proc/" + pid + "/status");
    EXPECT_TRUE(std::regex_search(status, std::regex("\nUid:\t" + std::to_string(user) + "\t")))
        << status;
    // A dumpable process's files belong to its user.
    for (const char* file : {"/mem", "/environ", "/fd", "/maps", "/status"})
      EXPECT_EQ(ownerOf("/proc/" + pid + file), 0u) << "/proc/PID" << file;
  }
  {
    const int fd = ::open((dir / "data").c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "release 1.0\n", 12), 12);
      ::close(fd);
    }
  }
  runner.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::regex_match(run.out, std::regex("[0-9a-f]+:[0-9a-f]+\n"))) << run.out;
}

// The key files are linked from /proc/self/fd, which belongs to root once
// the process is not dumpable: a process still reaches its own descriptors.
TEST(CrashDumps, GenerateStillPublishesUnnamedFilesAsAnyUser) {
  if (underLauncher()) GTEST_SKIP() << "the program runs under a launcher";
  if (runCommand({"strace", "-qq", "-o", "/dev/null", "true"}).status != 0)
    GTEST_SKIP() << "strace cannot trace here";
  TempDir dir;
  const fs::path keys = dir / "keys";
  fs::create_directory(keys);
  giveToProgramUser(keys);
  const fs::path trace = dir / "trace";
  std::vector<std::string> argv = {"strace",       "-f", "-qq",         "-o",
                                   trace.string(), "-e", "trace=linkat"};
  for (auto& arg : unprivilegedCommand({"generate"})) argv.push_back(std::move(arg));
  // A sanitized program's leak check cannot run under strace; the other
  // tests check for leaks.
  const auto run = runCommand(
      argv, {.cwd = keys, .env = {{"ASAN_OPTIONS", "detect_leaks=0"}}, .timeoutSeconds = 30});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string linked = readFile(trace);
  for (const char* name : {"private.pem", "public.pem"}) {
    EXPECT_TRUE(std::regex_search(
        linked, std::regex(std::string(R"(linkat\(AT_FDCWD, "/proc/self/fd/[0-9]+", AT_FDCWD, ")") +
                           name + R"(", AT_SYMLINK_FOLLOW\) = 0)")))
        << linked;
    EXPECT_TRUE(fs::is_regular_file(keys / name)) << name;
  }
}

}  // namespace
