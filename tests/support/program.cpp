// SPDX-License-Identifier: ISC
#include "support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace qm::test {

namespace {

// Runs a command in a child process and collects its output, error text and exit status.
// runProgram puts the launcher's words and the program's path in front of the arguments and hands
// over to runCommand, which forks, connects three pipes, writes the input and polls until both
// output pipes close or time runs out. drain reads one chunk per call and clears the flag that
// keeps that loop going. The child leads its own process group, so that a timeout also kills what
// it started there.
void drain(int fd, std::string& into, bool& open) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

}  // namespace

Outcome runProgram(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv;
  if (const char* launcher = std::getenv("QUILLMAR_TEST_LAUNCHER"); launcher && *launcher) {
    // Split at white space with no regard for quotes, so a launcher's path cannot contain a blank.
    std::istringstream words(launcher);
    for (std::string w; words >> w;) argv.push_back(w);
  }
  argv.push_back(programPath());
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, options);
}

Outcome runCommand(const std::vector<std::string>& commandLine, const RunOptions& options) {
  std::vector<std::string> argv = commandLine;

  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C.UTF-8"};
  for (const char* keep : {"HOME", "TZ", "WINEPREFIX", "WINEDEBUG", "WINEARCH"}) {
    // A variable the options set replaces ours: the C library reads the first.
    const bool replaced =
        std::ranges::any_of(options.env, [&](const auto& v) { return v.first == keep; });
    if (const char* v = std::getenv(keep); v && !replaced)
      env.push_back(std::string(keep) + "=" + v);
  }
  for (const auto& [k, v] : options.env) env.push_back(k + "=" + v);

  int outPipe[2], errPipe[2], inPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0 || ::pipe(inPipe) != 0)
    throw std::runtime_error("pipe failed");

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(inPipe[0], 0);
    if (options.closeStdout) {
      ::close(1);
    } else if (options.stdoutPath) {
      const int fd = ::open(options.stdoutPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::close(fd);
    } else {
      ::dup2(outPipe[1], 1);
    }
    ::dup2(errPipe[1], 2);
    // The copies on 0, 1 and 2 remain. Were the child to keep the write end of its own input pipe,
    // it would never see the end of its input.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]})
      ::close(fd);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> cargv, cenv;
    // These pointers lead into the strings of argv and env, which must stay unchanged until the
    // exec.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    ::execve(cargv[0], cargv.data(), cenv.data());
    // execve does not search PATH, so a bare name such as openssl normally fails there and is
    // looked up here, in the PATH of this process rather than the one in cenv.
    if (cargv[0][0] != '/') ::execvpe(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(inPipe[0]);
  {
    // Small inputs only: a pipe holds 64 KiB.
    const std::string& text = options.stdinText;
    if (!text.empty()) (void)!::write(inPipe[1], text.data(), text.size());
    ::close(inPipe[1]);
  }

  Outcome outcome;
  bool outOpen = true, errOpen = true;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  bool timedOut = false;
  // A pipe ends only when its last writer closes it, so a background process that inherited one
  // keeps the loop running after the command itself has exited.
  while (outOpen || errOpen) {
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // Wakes at least every 200 ms, so that the deadline is also checked while the child is silent.
    const int ready = ::poll(fds, 2, 200);
    if (ready > 0) {
      if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        drain(outPipe[0], outcome.out, outOpen);
      if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
        drain(errPipe[0], outcome.err, errOpen);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      timedOut = true;
      break;
    }
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Thrown only after the pipes are closed and the killed child is reaped, so that a timeout
  // leaves neither behind.
  if (timedOut) throw std::runtime_error("program timed out: " + argv.back());
  // A child ended by signal 11 gives 128 + 11 = 139, as a shell would report it.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

}  // namespace qm::test
