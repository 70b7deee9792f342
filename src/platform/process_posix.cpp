// SPDX-License-Identifier: ISC
// The helper program and its pipes, on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/process.h"

extern char** environ;

namespace qm::platform {

namespace {

// Where the helper finds its pipes: the first descriptors after the standard
// streams.
constexpr int helperRequests = 3;
constexpr int helperAnswers = 4;
// Where the child that becomes the helper keeps, until it runs the helper,
// the program file and the pipe that tells this process why the run failed;
// both close on exec, as every descriptor above them is closed before.
constexpr int childProgram = 5;
constexpr int childStatus = 6;
constexpr int firstUnused = 7;

std::string reason(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

void closeIfOpen(int& fd) {
  if (fd >= 0) (void)::close(std::exchange(fd, -1));
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool readAll(int fd, std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer = buffer.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// A pipe whose two ends are above the child's fixed descriptors, so that
// putting one descriptor in place never overwrites another; both close on
// exec.
bool pipeAbove(int ends[2]) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    ends[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, firstUnused);
    (void)::close(raw[i]);
  }
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  const int error = errno;
  closeIfOpen(ends[0]);
  closeIfOpen(ends[1]);
  errno = error;
  return false;
}

// While the helper runs, a signal that ends this program (as it ends it with
// a key file, at once and by the signal's default action) ends the helper
// first: it is killed and reaped in the handler, so that neither a zombie nor
// a helper holding a logged-in token is left behind, then the signal takes
// the program's own action again. The handler may run anywhere, a blocking
// open of a named pipe included; the PIN prompt notes these signals itself,
// puts the terminal back and then sends them again. The helper is in a
// session of its own, so the terminal's signals (Ctrl-C, Ctrl-Z, a hang-up)
// reach this program alone. Signals inherited as ignored stay ignored.
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM};
volatile sig_atomic_t watchedHelper = -1;
struct sigaction savedActions[std::size(endingSignals)];
bool installed[std::size(endingSignals)];

sigset_t endingSet() {
  sigset_t set;
  (void)::sigemptyset(&set);
  for (const int signal : endingSignals) (void)::sigaddset(&set, signal);
  return set;
}

extern "C" void onEndingSignal(int signal) {
  const int saved = errno;
  if (const pid_t helper = watchedHelper; helper > 0) {
    (void)::kill(helper, SIGKILL);
    while (::waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
    }
    watchedHelper = -1;
  }
  // The program's own action, which takes effect as the handler returns.
  for (std::size_t i = 0; i < std::size(endingSignals); ++i)
    if (endingSignals[i] == signal && installed[i])
      (void)::sigaction(signal, &savedActions[i], nullptr);
  (void)::raise(signal);
  errno = saved;
}

// Called with the ending signals blocked.
void watchSignals(pid_t helper) {
  watchedHelper = helper;
  struct sigaction action{};
  action.sa_handler = onEndingSignal;
  // One at a time: a second signal waits until the helper is reaped.
  action.sa_mask = endingSet();
  for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
    installed[i] = false;
    if (::sigaction(endingSignals[i], nullptr, &savedActions[i]) != 0 ||
        savedActions[i].sa_handler == SIG_IGN)
      continue;
    installed[i] = ::sigaction(endingSignals[i], &action, nullptr) == 0;
  }
}

// Called with the ending signals blocked, once the helper has ended: the
// program's own handling again.
void unwatchSignals() {
  watchedHelper = -1;
  for (std::size_t i = 0; i < std::size(endingSignals); ++i)
    if (std::exchange(installed[i], false))
      (void)::sigaction(endingSignals[i], &savedActions[i], nullptr);
}

// In the child, between fork and exec: only calls that are safe there. The
// helper gets its pipes and nothing else of this process's; it runs from the
// descriptor that was checked, in a session of its own and so without a
// controlling terminal, with this program's signal mask from before the
// fork. Its standard streams are never the terminal, so that no module code
// reads it or changes its settings (getpass(3) falls back to standard input
// when there is no /dev/tty); its standard error stays the program's for a
// module's messages, unless it is the terminal. On a failure the child sends
// its errno and ends.
// Tells this process through `to` why the child could not become the helper.
[[noreturn]] void childFailed(int to) {
  const int error = errno;
  (void)!::write(to, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void becomeHelper(int program, int requests, int answers, int status,
                               bool errorIsTerminal, const sigset_t& mask, char* const argv[]) {
  if (::dup3(status, childStatus, O_CLOEXEC) < 0 || ::dup2(requests, helperRequests) < 0 ||
      ::dup2(answers, helperAnswers) < 0 || ::dup3(program, childProgram, O_CLOEXEC) < 0)
    childFailed(status);
  ::closefrom(firstUnused);
  if (::setsid() < 0) childFailed(childStatus);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
      (errorIsTerminal && ::dup2(out, 2) < 0))
    childFailed(childStatus);
  // Either may have been opened as one of the standard streams themselves.
  if (in > 2) (void)::close(in);
  if (out > 2) (void)::close(out);
  (void)::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::fexecve(childProgram, argv, environ);
  childFailed(childStatus);
}

}  // namespace

Result<HelperProcess> HelperProcess::start(const std::string& path) {
  auto program = TrustedProgram::open(path);
  if (!program) return std::unexpected(program.error());
  const auto cannotRun = [&path](int error) { return fail("run " + path + ": " + reason(error)); };
  int requests[2] = {-1, -1};
  int answers[2] = {-1, -1};
  int status[2] = {-1, -1};
  int file = -1;
  const auto closeAll = [&] {
    for (int* fd :
         {&requests[0], &requests[1], &answers[0], &answers[1], &status[0], &status[1], &file})
      closeIfOpen(*fd);
  };
  const bool ready = pipeAbove(requests) && pipeAbove(answers) && pipeAbove(status);
  if (ready) file = ::fcntl(program->descriptor(), F_DUPFD_CLOEXEC, firstUnused);
  if (file < 0) {
    const int error = errno;
    closeAll();
    return cannotRun(error);
  }
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  const bool errorIsTerminal = ::isatty(2) == 1;
  // The ending signals wait until the handler that ends the helper is in
  // place; the helper starts with this program's mask.
  const sigset_t ending = endingSet();
  sigset_t mask;
  (void)::sigprocmask(SIG_BLOCK, &ending, &mask);
  const pid_t pid = ::fork();
  if (pid == 0) becomeHelper(file, requests[0], answers[1], status[1], errorIsTerminal, mask, argv);
  const int forkError = errno;
  // The helper's ends are its own now.
  closeIfOpen(requests[0]);
  closeIfOpen(answers[1]);
  closeIfOpen(status[1]);
  closeIfOpen(file);
  if (pid < 0) {
    (void)::sigprocmask(SIG_SETMASK, &mask, nullptr);
    closeAll();
    return cannotRun(forkError);
  }
  // The status pipe closes on exec: nothing to read means the helper runs.
  // The child gets there or fails at once, so the signals wait that long.
  int error = 0;
  ssize_t n;
  do {
    n = ::read(status[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  closeIfOpen(status[0]);
  if (n > 0) {
    closeAll();
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    (void)::sigprocmask(SIG_SETMASK, &mask, nullptr);
    return cannotRun(n == static_cast<ssize_t>(sizeof error) ? error : EIO);
  }
  watchSignals(pid);
  (void)::sigprocmask(SIG_SETMASK, &mask, nullptr);
  return HelperProcess(pid, requests[1], answers[0]);
}

HelperProcess::HelperProcess(HelperProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      requests_(std::exchange(other.requests_, -1)),
      answers_(std::exchange(other.answers_, -1)) {}

HelperProcess::~HelperProcess() { (void)finish(); }

bool HelperProcess::send(std::span<const std::uint8_t> bytes) {
  return requests_ >= 0 && writeAll(requests_, bytes);
}

bool HelperProcess::receive(std::span<std::uint8_t> buffer) {
  return answers_ >= 0 && readAll(answers_, buffer);
}

std::string HelperProcess::finish() {
  // The end of the requests tells the helper to end.
  closeIfOpen(requests_);
  closeIfOpen(answers_);
  if (pid_ < 0) return "";
  const pid_t pid = std::exchange(pid_, -1);
  // Waited for without reaping it: until it is reaped, an ending signal's
  // handler may still kill it and reap it itself.
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  const sigset_t ending = endingSet();
  sigset_t mask;
  (void)::sigprocmask(SIG_BLOCK, &ending, &mask);
  int status = 0;
  const pid_t done = ::waitpid(pid, &status, 0);
  const int error = errno;
  unwatchSignals();
  // A signal that came meanwhile takes the program's own action now.
  (void)::sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (done < 0) return "wait: " + reason(error);
  if (WIFEXITED(status))
    return WEXITSTATUS(status) == 0 ? "" : "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

namespace parent {

bool receive(std::span<std::uint8_t> buffer) { return readAll(helperRequests, buffer); }

bool send(std::span<const std::uint8_t> bytes) { return writeAll(helperAnswers, bytes); }

}  // namespace parent

}  // namespace qm::platform
