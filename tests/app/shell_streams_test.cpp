// SPDX-License-Identifier: ISC
// Standard output that cannot be written changes neither the exit status nor
// standard error; standard output that is only full gets every byte.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "app/shell_expect.h"
#include "support/key_fixtures.h"

namespace qm::test {
namespace {

using Args = std::vector<std::string>;

// Starts the program (behind the launcher, if any) with standard output on
// `out`, standard error into the file errPath (when given), in cwd (when
// given) and with the default SIGPIPE action, as from a shell.
pid_t start(const Args& args, int out, const std::string& errPath = "",
            const std::filesystem::path& cwd = {}) {
  Args argv;
  if (const char* launcher = std::getenv("QUILLMAR_TEST_LAUNCHER"); launcher && *launcher) {
    std::istringstream words(launcher);
    for (std::string word; words >> word;) argv.push_back(word);
  }
  argv.push_back(programPath());
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    // A duplicate shares the open pipe's flags, O_NONBLOCK included.
    ::dup2(out, 1);
    ::close(out);
    if (!errPath.empty()) {
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      ::close(err);
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> cargv;
    for (auto& word : argv) cargv.push_back(word.data());
    cargv.push_back(nullptr);
    ::execvp(cargv[0], cargv.data());
    ::_exit(127);
  }
  return pid;
}

int statusOf(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the program with standard output on a pipe whose reading end is
// already closed, so that its first write fails with a broken pipe. This is
// a reader that stops early (`quillmar --help | head -c 1`) at its worst: the
// program's screens fit in a pipe's buffer, so a reader that is still there
// at the first write never lets the pipe break.
Outcome runIntoClosedPipe(const Args& args) {
  TempDir dir;
  const std::string errPath = (dir / "err").string();
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
  ::close(ends[0]);
  const pid_t pid = start(args, ends[1], errPath);
  ::close(ends[1]);
  Outcome outcome;
  outcome.status = statusOf(pid);
  outcome.err = readFile(errPath);
  return outcome;
}

RunOptions toDevFull() {
  RunOptions options;
  options.stdoutPath = "/dev/full";
  return options;
}

RunOptions withStdoutClosed() {
  RunOptions options;
  options.closeStdout = true;
  return options;
}

struct StreamCase {
  Args args;
  int status;
  std::string failure;  // empty: nothing on standard error
};

TEST(ShellStreams, UnwritableStandardOutputIsNeverReported) {
  const std::string big(100'000, 'a');
  const std::vector<StreamCase> cases = {
      {{"--help"}, 0, ""},
      {{"-v"}, 0, ""},
      {{"sign", "-h"}, 0, ""},
      {{"--generate-bash-completion"}, 0, ""},
      {{"sign", "-x"}, 1, "flag provided but not defined: -x"},
      {{"-" + big}, 1, "flag provided but not defined: -" + big},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args).substr(0, 80);
    for (const auto& [how, outcome] : {std::pair{"/dev/full", runProgram(c.args, toDevFull())},
                                       std::pair{"closed", runProgram(c.args, withStdoutClosed())},
                                       std::pair{"broken pipe", runIntoClosedPipe(c.args)}}) {
      EXPECT_EQ(outcome.status, c.status) << how << " " << label;
      if (c.failure.empty()) {
        EXPECT_EQ(outcome.err, "") << how << " " << label;
      } else {
        expectFailureLine(outcome.err, c.failure);
      }
    }
  }
}

// Runs the program with standard output on a pipe that is non-blocking and
// already full, as a slow reader that set O_NONBLOCK on its end leaves it,
// and empties the pipe only after a pause. Returns what came after the
// filling.
Outcome runIntoFullNonBlockingPipe(const Args& args, const std::filesystem::path& cwd) {
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string filling(4096, 'f');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(ends[1], filling.data(), filling.size())) > 0;) filled += n;
  const pid_t pid = start(args, ends[1], "", cwd);
  ::close(ends[1]);
  // Long enough for the program to find the pipe full.
  ::usleep(300'000);
  ::fcntl(ends[0], F_SETFL, 0);
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  ::close(ends[0]);
  Outcome outcome;
  outcome.status = statusOf(pid);
  if (all.size() < filled || all.find_first_not_of('f') < filled)
    throw std::runtime_error("the filling did not come back whole");
  outcome.out = all.substr(filled);
  return outcome;
}

TEST(ShellStreams, AFullNonBlockingPipeReceivesEveryByte) {
  if (const char* launcher = std::getenv("QUILLMAR_TEST_LAUNCHER"); launcher && *launcher)
    GTEST_SKIP() << "standard output is the launcher's";
  TempDir dir;
  opensslKeyPair(dir.path(), "prime256v1", "p256");
  writeFile(dir / "data.txt", "release 1.0\n");
  const auto signed_ =
      runIntoFullNonBlockingPipe({"sign", "-k", "p256.key", "data.txt"}, dir.path());
  EXPECT_EQ(signed_.status, 0);
  const std::string signature = firstLine(signed_.out);
  EXPECT_EQ(signed_.out, signature + "\n");
  EXPECT_TRUE(isPrintedSignature(signature, 64)) << signed_.out;
  const auto check =
      runProgram({"verify", "-k", "p256.pub", "-s", signature, "data.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(check.out, "The signature is valid\n");
  // Screens alike.
  const auto help = runIntoFullNonBlockingPipe({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, runProgram({"--help"}).out);
}

}  // namespace
}  // namespace qm::test
