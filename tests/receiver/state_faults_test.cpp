// SPDX-License-Identifier: ISC
// What the state's reader refuses, and the state's write under failing
// system calls, injected one at a time with strace into a small program that
// records a switch as the core does: a failure before the rename is a
// refusal that leaves the old state and no temporary file, and once the new
// state is renamed into place the switch is accepted, with a warning when
// its folder cannot be flushed afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "receiver/state_file.h"
#include "support/fault_injection.h"
#include "support/program.h"

namespace qm::receiver {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::string> temporaryFiles(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(".switch-state."))
      found.push_back(entry.path().filename().string());
  return found;
}

TEST(StateFile, JunkAfterTheLongestTimeStampIsRefused) {
  TempDir dir;
  const std::string path = (dir / "state").string();
  // 19 bytes hold the longest valid state; a reader that stopped there would
  // take this for 10^17.
  test::writeFile(path, "100000000000000000\nx");
  auto read = readState(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, Code::state);
  EXPECT_EQ(read.error().message, "state file does not hold a time stamp: " + path);
  test::writeFile(path, "999999999999999999\n");
  read = readState(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(**read, 999999999999999999);
}

TEST(StateFile, TheReadItselfRefusesALink) {
  // A link swapped in between the look at the name and the read: the read
  // must not follow it either.
  TempDir dir;
  test::writeFile(dir / "target", "1797525640\n");
  fs::create_symlink(dir / "target", dir / "state");
  const std::string path = (dir / "state").string();
  auto read = platform::readFileStartNoFollow(path, 20);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "open " + path + ": too many levels of symbolic links");
}

// One failure injected into the probe, and the line it must print.
struct Fault {
  const char* name;
  std::vector<std::string> strace;  // empty: nothing injected
  bool renamed;                     // the new state is in place afterwards
  std::string line;                 // with STATE and FOLDER for the paths
};

std::string withPaths(std::string text, const std::string& state, const std::string& folder) {
  for (const auto& [name, value] : {std::pair{"STATE", state}, std::pair{"FOLDER", folder}})
    for (auto at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value.size()))
      text.replace(at, std::string(name).size(), value);
  return text;
}

TEST(StateFaults, BeforeTheRenameARefusalAfterItAnAcceptanceWithAWarning) {
  SKIP_WITHOUT_STRACE();
  const std::string warning =
      "accepted, warning: state file saved, but its folder could not be flushed to disk: STATE";
  const std::vector<Fault> faults = {
      {"nothing fails", {}, true, "accepted"},
      {"the temporary file's write",
       {"-e", "trace=write", "-e", "inject=write:error=ENOSPC:when=1"},
       false,
       "state: write STATE: no space left on device"},
      {"the temporary file's flush",
       {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=1"},
       false,
       "state: sync STATE: input/output error"},
      {"the rename",
       {"-e", "trace=rename,renameat,renameat2", "-e",
        "inject=rename,renameat,renameat2:error=EXDEV"},
       false,
       "state: rename FOLDER/.switch-state.* STATE: invalid cross-device link"},
      {"the lock",
       {"-e", "trace=flock", "-e", "inject=flock:error=ENOLCK"},
       false,
       "lock: cannot lock the state file: lock STATE.lock: no locks available"},
      {"the folder's flush",
       {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=2"},
       true,
       warning},
      {"the folder's open",
       {"-P", "FOLDER", "-e", "trace=open,openat", "-e", "inject=open,openat:error=EACCES"},
       true,
       warning},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    TempDir dir;
    const std::string folder = dir.path().string(), state = (dir / "state").string();
    test::writeFile(state, "1797525640\n");
    std::vector<std::string> argv;
    if (!fault.strace.empty()) {
      argv = {"strace", "-f", "-qq", "-o", "/dev/null"};
      for (const auto& arg : fault.strace) argv.push_back(withPaths(arg, state, folder));
    }
    argv.insert(argv.end(), {QUILLMAR_STATE_PROBE, state, "1797525650"});
    const auto run = test::runCommand(argv);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string line = withPaths(fault.line, state, folder) + "\n";
    // The temporary file's name is unpredictable: what stands for it is left out.
    if (const auto star = line.find('*'); star != std::string::npos) {
      EXPECT_TRUE(run.out.starts_with(line.substr(0, star)) &&
                  run.out.ends_with(line.substr(star + 1)))
          << run.out;
      EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    } else {
      EXPECT_EQ(run.out, line);
    }
    EXPECT_EQ(test::readFile(state), fault.renamed ? "1797525650\n" : "1797525640\n");
    EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>());
  }
}

}  // namespace
}  // namespace qm::receiver
