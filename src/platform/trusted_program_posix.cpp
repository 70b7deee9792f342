// SPDX-License-Identifier: ISC
// Whether a program file is safe to run, on POSIX: a walk from / to the file,
// one name at a time, each opened below the descriptor of the folder before
// it, so that what is checked is what the walk holds.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace qm::platform {

namespace {

// As many as the kernel follows in one path.
constexpr int maxLinks = 40;

std::string lowerReason(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  void reset() {
    if (fd_ >= 0) (void)::close(std::exchange(fd_, -1));
  }
  int fd_;
};

Descriptor openRoot() { return Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// Why someone other than root or `user` could change what `status`
// describes, or put something else in its place; empty when nobody could.
std::string unsafeBecause(const struct stat& status, uid_t user) {
  if (status.st_uid != 0 && status.st_uid != user) {
    return "is owned by uid " + std::to_string(status.st_uid) +
           ", neither root nor the running user";
  }
  if ((status.st_mode & S_IWOTH) != 0) return "is writable by others";
  if ((status.st_mode & S_IWGRP) != 0) return "is writable by its group";
  return "";
}

// Puts the names of `path` in front of those still to walk (which are kept
// last first, so the next one is at the back).
void pushNames(std::vector<std::string>& pending, std::string_view path) {
  std::vector<std::string> names;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty() && name != ".") names.emplace_back(name);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  pending.insert(pending.end(), names.rbegin(), names.rend());
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parentOf(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

}  // namespace

Result<TrustedProgram> TrustedProgram::open(const std::string& path) {
  const auto cannotRun = [&path](int error) {
    return fail("run " + path + ": " + lowerReason(error));
  };
  const auto unsafe = [&path](const std::string& where, const std::string& why) {
    std::string message = path + " is not safe to run: ";
    message += where;
    message += ' ';
    message += why;
    return fail(std::move(message));
  };
  if (!path.starts_with('/')) return fail("run " + path + ": not an absolute path");
  const uid_t user = ::geteuid();
  // The folder the walk has reached, with its path (links resolved): every
  // folder above it has been found safe on the way down.
  Descriptor folder = openRoot();
  std::string where = "/";
  struct stat status{};
  if (!folder.valid() || ::fstat(folder.get(), &status) != 0) return cannotRun(errno);
  if (const std::string why = unsafeBecause(status, user); !why.empty()) return unsafe("/", why);
  std::vector<std::string> pending;
  pushNames(pending, path);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == "..") {
      folder = Descriptor(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!folder.valid()) return cannotRun(errno);
      where = parentOf(where);
      continue;
    }
    Descriptor entry(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.valid() || ::fstat(entry.get(), &status) != 0) return cannotRun(errno);
    if (S_ISLNK(status.st_mode)) {
      // A link is only as safe as its folder, already checked, which alone
      // decides who may replace it; the walk goes on through its target.
      if (++links > maxLinks) return cannotRun(ELOOP);
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(entry.get(), "", target, sizeof target);
      if (n < 0) return cannotRun(errno);
      if (static_cast<std::size_t>(n) >= sizeof target) return cannotRun(ENAMETOOLONG);
      const std::string_view text(target, static_cast<std::size_t>(n));
      pushNames(pending, text);
      if (text.starts_with('/')) {
        folder = openRoot();
        if (!folder.valid()) return cannotRun(errno);
        where = "/";
      }
      continue;
    }
    const std::string here = joined(where, name);
    if (const std::string why = unsafeBecause(status, user); !why.empty()) return unsafe(here, why);
    if (pending.empty()) {
      if (!S_ISREG(status.st_mode)) return cannotRun(S_ISDIR(status.st_mode) ? EISDIR : EACCES);
      return TrustedProgram(entry.release());
    }
    if (!S_ISDIR(status.st_mode)) return cannotRun(ENOTDIR);
    folder = std::move(entry);
    where = here;
  }
  // The path ends in a folder ("/", "..").
  return cannotRun(EISDIR);
}

TrustedProgram::TrustedProgram(TrustedProgram&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

TrustedProgram::~TrustedProgram() {
  if (fd_ >= 0) (void)::close(fd_);
}

}  // namespace qm::platform
