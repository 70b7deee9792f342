// SPDX-License-Identifier: ISC
// The helper program and its pipes, on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// While the helper runs it owns the terminal: it may be at the PIN prompt
// with echo off. A signal that ends or stops a process is the helper's to act
// on first, since it puts the terminal back; this program follows once the
// helper has: it ends with the same signal after the helper has ended, and
// stops when the helper has stopped, so the shell takes the terminal back
// only then. Signals inherited as ignored stay ignored.
constexpr int stoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int watchedSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM,
                                  SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD};
volatile sig_atomic_t watchedHelper = -1;
volatile sig_atomic_t pendingSignal = 0;
struct sigaction savedActions[std::size(watchedSignals)];
bool installed[std::size(watchedSignals)];

extern "C" void onEndingSignal(int signal) {
  if (pendingSignal == 0) pendingSignal = signal;
  // From the terminal the helper has it already; from kill it has not.
  if (watchedHelper > 0) (void)::kill(watchedHelper, signal);
}

// The helper, in the same process group, stops itself after restoring the
// terminal; onChildChange follows it.
extern "C" void onStoppingSignal(int) {}

extern "C" void onChildChange(int) {
  const int saved = errno;
  siginfo_t info{};
  if (watchedHelper > 0 &&
      ::waitid(P_PID, static_cast<id_t>(watchedHelper), &info, WSTOPPED | WNOHANG) == 0 &&
      info.si_pid == watchedHelper)
    (void)::raise(SIGSTOP);
  errno = saved;
}

void watchSignals(pid_t helper) {
  watchedHelper = helper;
  pendingSignal = 0;
  for (std::size_t i = 0; i < std::size(watchedSignals); ++i) {
    const int signal = watchedSignals[i];
    struct sigaction action{};
    installed[i] = false;
    if (::sigaction(signal, nullptr, &savedActions[i]) != 0 ||
        savedActions[i].sa_handler == SIG_IGN)
      continue;
    if (signal == SIGCHLD)
      action.sa_handler = onChildChange;
    else if (std::find(std::begin(stoppingSignals), std::end(stoppingSignals), signal) !=
             std::end(stoppingSignals))
      action.sa_handler = onStoppingSignal;
    else
      action.sa_handler = onEndingSignal;
    (void)::sigemptyset(&action.sa_mask);
    installed[i] = ::sigaction(signal, &action, nullptr) == 0;
  }
}

// The helper has ended: the program's own handling again, and a signal that
// came meanwhile takes its usual effect now.
void unwatchSignals() {
  for (std::size_t i = 0; i < std::size(watchedSignals); ++i)
    if (installed[i]) (void)::sigaction(watchedSignals[i], &savedActions[i], nullptr);
  watchedHelper = -1;
  if (const int signal = pendingSignal; signal != 0) {
    pendingSignal = 0;
    (void)::signal(signal, SIG_DFL);
    (void)::raise(signal);
  }
}

}  // namespace

namespace {

// In the child, between fork and exec: only calls that are safe there. The
// helper gets its pipes, the standard streams and nothing else of this
// process's; it runs from the descriptor that was checked. On a failure the
// child sends its errno and ends.
[[noreturn]] void becomeHelper(int program, int requests, int answers, int status,
                               char* const argv[]) {
  int error = 0;
  if (::dup3(status, childStatus, O_CLOEXEC) < 0 || ::dup2(requests, helperRequests) < 0 ||
      ::dup2(answers, helperAnswers) < 0 || ::dup3(program, childProgram, O_CLOEXEC) < 0) {
    error = errno;
    (void)!::write(status, &error, sizeof error);
    ::_exit(127);
  }
  ::closefrom(firstUnused);
  ::fexecve(childProgram, argv, environ);
  error = errno;
  (void)!::write(childStatus, &error, sizeof error);
  ::_exit(127);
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
  const pid_t pid = ::fork();
  if (pid == 0) becomeHelper(file, requests[0], answers[1], status[1], argv);
  const int forkError = errno;
  // The helper's ends are its own now.
  closeIfOpen(requests[0]);
  closeIfOpen(answers[1]);
  closeIfOpen(status[1]);
  closeIfOpen(file);
  if (pid < 0) {
    closeAll();
    return cannotRun(forkError);
  }
  // The status pipe closes on exec: nothing to read means the helper runs.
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
    return cannotRun(n == static_cast<ssize_t>(sizeof error) ? error : EIO);
  }
  watchSignals(pid);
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
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  const int error = errno;
  unwatchSignals();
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
