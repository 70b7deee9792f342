// SPDX-License-Identifier: ISC
// The helper program and its pipes, on POSIX.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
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

// A pipe whose two ends are above the helper's descriptors, so that putting
// one end in place never overwrites the other pipe's end; both close on exec.
bool pipeAbove(int ends[2]) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    ends[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, helperAnswers + 1);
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

Result<std::string> ownProgramPath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n < 0) return fail("find this program's own path: " + reason(errno));
  if (static_cast<std::size_t>(n) >= sizeof path)
    return fail("find this program's own path: " + reason(ENAMETOOLONG));
  return std::string(path, static_cast<std::size_t>(n));
}

Result<HelperProcess> HelperProcess::start(const std::string& path) {
  int requests[2] = {-1, -1};
  int answers[2] = {-1, -1};
  if (!pipeAbove(requests)) return fail("run " + path + ": " + reason(errno));
  if (!pipeAbove(answers)) {
    const int error = errno;
    closeIfOpen(requests[0]);
    closeIfOpen(requests[1]);
    return fail("run " + path + ": " + reason(error));
  }
  posix_spawn_file_actions_t actions;
  int rc = ::posix_spawn_file_actions_init(&actions);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, requests[0], helperRequests);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, answers[1], helperAnswers);
  pid_t pid = -1;
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  if (rc == 0) rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  (void)::posix_spawn_file_actions_destroy(&actions);
  // The helper's ends are its own now.
  closeIfOpen(requests[0]);
  closeIfOpen(answers[1]);
  if (rc != 0) {
    closeIfOpen(requests[1]);
    closeIfOpen(answers[0]);
    return fail("run " + path + ": " + reason(rc));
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
