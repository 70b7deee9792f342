// SPDX-License-Identifier: ISC
// The helper program and its pipes, on POSIX.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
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

// Where the helper's standard streams come from: never the terminal, so that
// no module code reads it or changes its settings (getpass(3) falls back to
// standard input when there is no /dev/tty). Its standard error stays the
// program's for a module's messages, unless it is the terminal.
int addStandardStreams(posix_spawn_file_actions_t* actions) {
  int rc = ::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0 && ::isatty(2) == 1)
    rc = ::posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
  return rc;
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
  if (rc == 0) rc = addStandardStreams(&actions);
  // The ending signals wait until the handler that ends the helper is in
  // place; the helper starts with this program's mask, in a session of its
  // own and so without a controlling terminal.
  const sigset_t ending = endingSet();
  sigset_t mask;
  (void)::sigprocmask(SIG_BLOCK, &ending, &mask);
  posix_spawnattr_t attributes;
  const bool haveAttributes = rc == 0 && (rc = ::posix_spawnattr_init(&attributes)) == 0;
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attributes, &mask);
  if (rc == 0)
    rc = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  if (rc == 0) rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  if (rc == 0) watchSignals(pid);
  (void)::sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (haveAttributes) (void)::posix_spawnattr_destroy(&attributes);
  (void)::posix_spawn_file_actions_destroy(&actions);
  // The helper's ends are its own now.
  closeIfOpen(requests[0]);
  closeIfOpen(answers[1]);
  if (rc != 0) {
    closeIfOpen(requests[1]);
    closeIfOpen(answers[0]);
    return fail("run " + path + ": " + reason(rc));
  }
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
