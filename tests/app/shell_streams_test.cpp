// SPDX-License-Identifier: ISC
// Standard output that cannot be written changes neither the exit status nor
// standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "app/shell_expect.h"

namespace qm::test {
namespace {

using Args = std::vector<std::string>;

// Runs the program with standard output on a pipe whose reading end is
// already closed, so that its first write fails with a broken pipe. The
// program starts with the default SIGPIPE action, as from a shell. This is a
// reader that stops early (`quillmar --help | head -c 1`) at its worst: the
// program's screens fit in a pipe's buffer, so a reader that is still there
// at the first write never lets the pipe break.
Outcome runIntoClosedPipe(const Args& args) {
  Args argv;
  if (const char* launcher = std::getenv("QUILLMAR_TEST_LAUNCHER"); launcher && *launcher) {
    std::istringstream words(launcher);
    for (std::string word; words >> word;) argv.push_back(word);
  }
  argv.push_back(programPath());
  argv.insert(argv.end(), args.begin(), args.end());
  TempDir dir;
  const std::string errPath = (dir / "err").string();

  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
  ::close(ends[0]);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::close(err);
    std::vector<char*> cargv;
    for (auto& word : argv) cargv.push_back(word.data());
    cargv.push_back(nullptr);
    ::execvp(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome outcome;
  outcome.err = readFile(errPath);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

}  // namespace
}  // namespace qm::test
