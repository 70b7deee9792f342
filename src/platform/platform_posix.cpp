// SPDX-License-Identifier: ISC
// The POSIX implementation of the platform interface (Linux and friends).
#ifndef QUILLMAR_NO_MODULES
#include <dlfcn.h>
#endif
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/platform.h"
#include "platform/random_source.h"

namespace qm::platform {

namespace {

// The system's reason in the lower-case form the program's messages use.
std::string reason(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::unexpected<Error> pathError(std::string_view op, const std::string& path, int error) {
  return fail(std::string(op) + " " + path + ": " + reason(error));
}

// Gives up only on a real failure (a broken pipe, an I/O error, a full disk,
// a closed descriptor): a non-blocking pipe that is full is waited for.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {  // EWOULDBLOCK is the same on Linux
      // An error or a hang-up shows in the next write.
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
      continue;
    }
    return;
  }
}

int closeRetryingNothing(int fd) { return ::close(fd); }

}  // namespace

void initProcess() {
  // A reader that goes away (`quillmar --help | head -c 1`) must not kill us.
  (void)::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<WipedString> takeSecretFromEnvironment(const char* name) {
  char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::size_t size = std::strlen(value);
  WipedString secret(value, value + size);
  wipeMemory(value, size);
  (void)::unsetenv(name);
  return secret;
}

void writeStdout(std::string_view text) { writeAll(1, text); }
void writeStderr(std::string_view text) { writeAll(2, text); }

LocalTime localNow() {
  const time_t now = ::time(nullptr);
  struct tm local{};
  // Fails only for a time whose year does not fit an int.
  (void)::localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::int64_t unixSeconds() { return static_cast<std::int64_t>(::time(nullptr)); }

std::int64_t unixNanoseconds() {
  struct timespec ts{};
  // The real-time clock always exists and ts is ours: nothing can fail.
  (void)::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

namespace {

PathStatus statusOf(int rc) {
  if (rc == 0) return PathStatus::exists;
  return (errno == ENOENT || errno == ENOTDIR) ? PathStatus::missing : PathStatus::unknown;
}

}  // namespace

PathStatus queryPath(const std::string& path) {
  struct stat st{};
  return statusOf(::stat(path.c_str(), &st));
}

PathStatus queryName(const std::string& path) {
  struct stat st{};
  return statusOf(::lstat(path.c_str(), &st));
}

Result<WipedBytes> readWholeFile(const std::string& path, std::size_t maxBytes) {
  auto file = InputFile::open(path);
  if (!file) return std::unexpected(file.error());
  WipedBytes content;
  // One page: a larger frame is probed page by page as it is entered (stack
  // clash protection), faulting in stack that a key file of a few hundred
  // bytes never needs. Only the bytes that reads wrote are wiped.
  std::uint8_t chunk[4096];
  std::size_t used = 0;
  for (;;) {
    auto n = file->read(chunk);
    if (!n) {
      wipeMemory(chunk, used);
      return std::unexpected(n.error());
    }
    if (*n == 0) break;
    used = std::max(used, *n);
    if (content.size() + *n > maxBytes) {
      wipeMemory(chunk, used);
      return fail("read " + path + ": file is larger than " + std::to_string(maxBytes) + " bytes");
    }
    content.insert(content.end(), chunk, chunk + *n);
  }
  wipeMemory(chunk, used);
  return content;
}

Result<InputFile> InputFile::open(const std::string& path) {
  // A plain blocking open: a named pipe is read once its writer has opened
  // it, and to its end, as every Unix tool reads one.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", path, errno);
  // Every file is read once from start to end: a larger read-ahead window
  // keeps a release file of hundreds of megabytes that is not yet cached
  // streaming from the disk. Other kinds of file refuse the advice.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return InputFile(fd, path);
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) closeRetryingNothing(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

InputFile::~InputFile() {
  // A failure to close a file that was only read changes nothing.
  if (handle_ >= 0) closeRetryingNothing(static_cast<int>(handle_));
}

Result<std::size_t> InputFile::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return pathError("read", path_, errno);
  }
}

namespace {

// How a move that never replaces a name ended: error 0 on success. A move
// made by a hard link may give the file its new name and then fail to take
// the old one away: `leftover` says so.
struct Move {
  int error = 0;
  bool leftover = false;
};

// File systems without RENAME_NOREPLACE get a hard link instead, which fails
// on an existing name just the same. Where neither exists (folders cannot be
// linked) the move fails: testing the name and then renaming could replace a
// name created in between.
Move moveNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return {errno};
  if (::link(from, to) != 0) return {errno};
  if (::unlink(from) != 0) return {errno, true};
  return {};
}

std::string folderOf(const std::string& name) {
  const auto slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// Unnamed files are linked by their /proc name, so they need /proc as well
// as a file system that has them.
bool mayUseUnnamedFiles() {
#ifdef O_TMPFILE
  return ::access("/proc/self/fd", X_OK) == 0;
#else
  return false;
#endif
}

// What an open with O_TMPFILE gives where the kernel or the file system has
// no unnamed files.
bool hasNoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int writeAndSync(int fd, std::span<const std::uint8_t> bytes, const char** op) {
  *op = "write";
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  *op = "sync";
  return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

Result<void> renameNoReplace(const std::string& from, const std::string& to) {
  const Move moved = moveNoReplace(from.c_str(), to.c_str());
  if (moved.leftover) return pathError("remove", from, moved.error);
  if (moved.error != 0) return fail("rename " + from + " " + to + ": " + reason(moved.error));
  return {};
}

Result<PreparedFile> PreparedFile::prepare(const std::string& name,
                                           std::span<const std::uint8_t> bytes) {
  const std::string folder = folderOf(name);
  std::string temporary;
  int fd = -1;
  bool unnamed = mayUseUnnamedFiles();
#ifdef O_TMPFILE
  if (unnamed) {
    do {
      fd = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    unnamed = fd >= 0 || !hasNoUnnamedFiles(errno);
  }
#endif
  if (!unnamed) {
    // Hidden, and unlike any key file or rotated key file name; the exclusive
    // create never goes through a link.
    temporary = (folder == "." ? std::string() : folder + "/") + ".quillmar-XXXXXX";
    fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  }
  // The folder is what refuses the new file (read-only, full of inodes...).
  if (fd < 0) return pathError("create file in", folder, errno);
  PreparedFile file(fd, name, temporary);
  // The umask may only take bits away; make sure nothing but the owner has access.
  ::fchmod(fd, 0600);
  const char* op = "write";
  if (const int error = writeAndSync(fd, bytes, &op); error != 0) return pathError(op, name, error);
  if (!file.temporary_.empty()) {
    file.handle_ = -1;
    if (::close(fd) != 0) return pathError("close", name, errno);
  }
  return file;
}

Result<void> PreparedFile::publish() {
  int error = 0;
  if (temporary_.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(handle_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name_.c_str(), AT_SYMLINK_FOLLOW) != 0)
      error = errno;
  } else {
    const Move moved = moveNoReplace(temporary_.c_str(), name_.c_str());
    if (moved.leftover) {
      // The name holds the whole file; only the temporary name stayed.
      return pathError("remove", std::exchange(temporary_, std::string()), moved.error);
    }
    error = moved.error;
    if (error == 0) temporary_.clear();
  }
  if (error != 0) {
    discard();
    return pathError("create", name_, error);
  }
  if (handle_ >= 0) {
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    // The bytes were flushed before the name was given; a failing close is
    // still reported, with the whole file under its name.
    if (::close(fd) != 0) return pathError("close", name_, errno);
  }
  return {};
}

void PreparedFile::discard() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
  if (!temporary_.empty()) ::unlink(std::exchange(temporary_, std::string()).c_str());
}

Result<void> syncWorkingFolder() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return pathError("open", ".", errno);
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (rc != 0 && error != EINVAL) return pathError("sync", ".", error);
  return {};
}

namespace {

// What a folder lock holds when there is nothing to lock.
constexpr std::intptr_t kNotLocked = -1;

bool hasNoFolderLocks(int error) {
  return error == EBADF || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS ||
         error == EINVAL;
}

}  // namespace

Result<FolderLock> FolderLock::acquire(const std::string& folder) {
  // flock on the folder itself: no lock file, and the lock goes with the
  // process however it ends.
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    // Opening a folder takes read permission. One that may not be searched
    // either holds nothing that can be created, renamed or even looked at,
    // so there is nothing to keep apart; one that may be searched but not
    // read is refused, as flushing it would be.
    if (error == EACCES && ::access(folder.c_str(), X_OK) != 0) return FolderLock(kNotLocked);
    return pathError("lock", folder, error);
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    // A file system that has no such lock for a folder (NFS turns flock into
    // a record lock, which a folder open for reading cannot take) leaves the
    // folder unlocked rather than the command unusable there.
    if (hasNoFolderLocks(error)) return FolderLock(kNotLocked);
    return pathError("lock", folder, error);
  }
  return FolderLock(fd);
}

FolderLock::~FolderLock() {
  // Closing the last descriptor of the open folder releases the lock.
  if (handle_ != kNotLocked) ::close(static_cast<int>(handle_));
}

namespace {

sigset_t terminationSignals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaddset(&set, signal);
  return set;
}

}  // namespace

TerminationDeferred::TerminationDeferred() {
  static_assert(sizeof saved_ >= sizeof(sigset_t));
  const sigset_t deferred = terminationSignals();
  // Fails only for an invalid argument.
  (void)::sigprocmask(SIG_BLOCK, &deferred, reinterpret_cast<sigset_t*>(saved_));
}

TerminationDeferred::~TerminationDeferred() {
  (void)::sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

Result<NameKind> nameKind(const std::string& path) {
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return NameKind::missing;
    return pathError("stat", path, errno);
  }
  return S_ISREG(status.st_mode) ? NameKind::regular : NameKind::other;
}

Result<std::string> readFileStartNoFollow(const std::string& path, std::size_t maxBytes) {
  int fd;
  // O_NONBLOCK: a pipe put at the name in the meantime must not hang the reader.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", path, errno);
  std::string content(maxBytes, '\0');
  std::size_t filled = 0;
  while (filled < maxBytes) {
    const ssize_t n = ::read(fd, content.data() + filled, maxBytes - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return pathError("read", path, error);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  content.resize(filled);
  return content;
}

Result<LockFile> LockFile::open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", path, errno);
  return LockFile(fd);
}

#ifdef F_OFD_SETLK
namespace {

// A write lock on the whole file, held by the open file (not by the process,
// as a classic record lock is): another open of the file, in another thread
// or another process, conflicts with it, and so does a classic record lock
// (what Java's FileChannel.lock takes), which flock(2) never sees. Returns 0
// or the error.
int setWholeFileLock(int fd, short type) {
  struct flock whole{};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;  // l_start and l_len 0: the whole file; l_pid must be 0
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &whole);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

}  // namespace
#endif

LockFile::~LockFile() {
  if (handle_ < 0) return;
  // Closing the descriptor releases both locks all the same.
  if (locked_) {
#ifdef F_OFD_SETLK
    (void)setWholeFileLock(static_cast<int>(handle_), F_UNLCK);
#endif
    (void)::flock(static_cast<int>(handle_), LOCK_UN);
  }
  ::close(static_cast<int>(handle_));
}

// flock(2) first and then the record lock, as every receiver takes them; a
// holder of the one without the other gives the first back, so that no two
// receivers each hold half and wait for the other.
Result<bool> LockFile::tryLock(const std::string& path) {
  const int fd = static_cast<int>(handle_);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return false;
    return pathError("lock", path, errno);
  }
#ifdef F_OFD_SETLK
  if (const int error = setWholeFileLock(fd, F_WRLCK); error != 0) {
    (void)::flock(fd, LOCK_UN);
    if (error == EAGAIN || error == EACCES) return false;
    return pathError("lock", path, error);
  }
#endif
  locked_ = true;
  return true;
}

Result<Replaced> replaceFileDurably(const std::string& path, std::span<const std::uint8_t> bytes,
                                    std::string_view temporaryPrefix) {
  const std::string folder = folderOf(path);
  std::string temporary = folder + "/" + std::string(temporaryPrefix) + "XXXXXX";
  // mkostemp: an unpredictable name, created with O_EXCL (never through an
  // existing name or a link) and mode 0600.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return pathError("create file in", folder, errno);
  const char* op = "write";
  int error = writeAndSync(fd, bytes, &op);
  if (::close(fd) != 0 && error == 0) {
    error = errno;
    op = "close";
  }
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
    ::unlink(temporary.c_str());
    return fail("rename " + temporary + " " + path + ": " + reason(error));
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    return pathError(op, path, error);
  }
  // The file is in place from here on: what fails now is reported beside it.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return Replaced{"open " + folder + ": " + reason(errno)};
  const int rc = ::fsync(folderFd);
  error = errno;
  ::close(folderFd);
  // Some file systems cannot flush a folder; their renames are as durable as they get.
  if (rc != 0 && error != EINVAL) return Replaced{"sync " + folder + ": " + reason(error)};
  return Replaced{};
}

Result<void> fillRandom(std::span<std::uint8_t> buffer) {
  // A request may give fewer bytes than asked (a signal that comes during a
  // request of more than 256 bytes): the rest is asked for again.
  while (!buffer.empty()) {
    const long n = requestRandom(buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("random source: " + reason(errno));
    buffer = buffer.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

#ifdef QUILLMAR_NO_MODULES
// The program never loads a module: a fully static program has no dynamic
// loader to share with one, and a module is third-party code that stays out
// of the signer's memory. The token helper's build loads them.
Result<Module> Module::load(const std::string&) {
  return fail("pkcs11: this program loads no PKCS#11 module itself; quillmar-pkcs11-helper does");
}
Module::~Module() = default;
void* Module::symbol(const char*) const { return nullptr; }
#else
Result<Module> Module::load(const std::string& path) {
  // RTLD_LOCAL: two modules may export the same names.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    std::string text = error != nullptr ? error : "unknown error";
    // dlerror names the file itself; the message already does.
    if (text.starts_with(path + ": ")) text.erase(0, path.size() + 2);
    if (!text.empty())
      text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return fail("load module " + path + ": " + text);
  }
  return Module(handle);
}

Module::~Module() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* Module::symbol(const char* name) const { return ::dlsym(handle_, name); }
#endif

namespace {

// Signals that arrived while the prompt had echo off, by number: the handler
// only notes them; the reader puts the terminal back and then lets each take
// its usual effect, as readpassphrase(3) does.
volatile sig_atomic_t promptSignals[NSIG];

extern "C" void notePromptSignal(int signal) { promptSignals[signal] = 1; }

// Ending ones first; the stopping ones make the prompt start again on resume.
constexpr int kPromptSignals[] = {SIGALRM, SIGHUP,  SIGINT,  SIGPIPE, SIGQUIT,
                                  SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t kPromptSignalCount = std::size(kPromptSignals);

bool isStopSignal(int signal) {
  return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

// Puts the terminal's settings back; a process in the background gets
// SIGTTOU for this, which is noted and must not make it loop.
void setTerminal(int tty, const termios& settings) {
  while (::tcsetattr(tty, TCSAFLUSH, &settings) != 0 && errno == EINTR &&
         promptSignals[SIGTTOU] == 0) {
  }
}

bool noted() {
  return std::any_of(std::begin(kPromptSignals), std::end(kPromptSignals),
                     [](int signal) { return promptSignals[signal] != 0; });
}

enum class LineEnd { line, endOfInput, signal, error };

// Reads up to a line feed; whatever came before an end of input or a signal
// is not a line.
LineEnd readLine(int tty, WipedString& line, int* error) {
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(tty, &c, 1);
    if (n == 1) {
      if (c == '\n') return LineEnd::line;
      line.push_back(c);
      wipeMemory(&c, sizeof c);
      continue;
    }
    if (n == 0) return LineEnd::endOfInput;
    if (errno != EINTR) {
      *error = errno;
      return LineEnd::error;
    }
    if (noted()) return LineEnd::signal;
  }
}

}  // namespace

Result<std::optional<WipedString>> readSecretFromTerminal(std::string_view prompt) {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  Result<std::optional<WipedString>> result = std::nullopt;
  for (bool again = true; again;) {
    again = false;
    termios saved{};
    if (::tcgetattr(tty, &saved) != 0) break;
    for (const int signal : kPromptSignals) promptSignals[signal] = 0;
    // No SA_RESTART: a signal must end the read. A signal the process was
    // started with set to be ignored (nohup) stays ignored.
    struct sigaction note{};
    note.sa_handler = notePromptSignal;
    ::sigemptyset(&note.sa_mask);
    struct sigaction previous[kPromptSignalCount]{};
    bool installed[kPromptSignalCount]{};
    for (std::size_t i = 0; i < kPromptSignalCount; ++i) {
      if (::sigaction(kPromptSignals[i], nullptr, &previous[i]) != 0 ||
          previous[i].sa_handler == SIG_IGN)
        continue;
      installed[i] = ::sigaction(kPromptSignals[i], &note, nullptr) == 0;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    WipedString line;
    LineEnd end = LineEnd::error;
    int error = 0;
    if (::tcsetattr(tty, TCSAFLUSH, &quiet) != 0) {
      error = errno;
      // In the background the change itself brings SIGTTOU: stop, then ask
      // again once in the foreground.
      if (error == EINTR && noted()) end = LineEnd::signal;
    } else {
      (void)!::write(tty, prompt.data(), prompt.size());
      end = readLine(tty, line, &error);
      setTerminal(tty, saved);
    }
    for (std::size_t i = 0; i < kPromptSignalCount; ++i)
      if (installed[i]) ::sigaction(kPromptSignals[i], &previous[i], nullptr);
    switch (end) {
      case LineEnd::line:
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result = std::optional<WipedString>(std::move(line));
        break;
      case LineEnd::endOfInput:
        (void)!::write(tty, "\n", 1);
        result = fail("terminal: input ended before the line did");
        break;
      case LineEnd::error: result = fail("read terminal: " + reason(error)); break;
      case LineEnd::signal:
        line.clear();
        (void)!::write(tty, "\n", 1);
        // Now with the terminal as it was: each takes its usual effect. A
        // stop returns here on resume, to ask again with echo off.
        for (const int signal : kPromptSignals) {
          if (promptSignals[signal] == 0) continue;
          (void)::kill(::getpid(), signal);
          again = again || isStopSignal(signal);
        }
        if (!again) result = fail("terminal: the prompt was interrupted");
        break;
    }
  }
  ::close(tty);
  return result;
}

bool writeTerminal(std::string_view text) {
  const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  writeAll(tty, text);
  ::close(tty);
  return true;
}

void disableCrashDumps() {
  // A process that is not dumpable leaves no core whatever core_pattern says:
  // the kernel checks the flag before it looks at the pattern, while a pattern
  // that pipes dumps to a program (systemd-coredump) is given them whatever
  // RLIMIT_CORE says. It also keeps out ptrace and /proc/PID/mem readers of
  // the same user. Only an exec or a change of ids sets the flag back.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // The second layer, for a core written to a file.
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace qm::platform
