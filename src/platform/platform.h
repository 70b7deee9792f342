// SPDX-License-Identifier: ISC
// Everything the program asks of the operating system. One implementation per
// platform (POSIX, Windows); no other file includes a system header.
//
// Texts are UTF-8 everywhere. Failures name the operation, the path(s) and the
// system's reason in lower case, e.g. "open private.pem: permission denied".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/wiped.h"

namespace qm::platform {

// Process set-up: broken pipes must not kill the process, standard output is
// binary (line feeds only).
void initProcess();

// The process arguments as UTF-8 texts, the program path first.
std::vector<std::string> arguments(int argc, char** argv);

std::optional<std::string> environment(const char* name);

// A variable that holds a secret (a PIN): its value, which is then wiped and
// removed from the environment, so that nothing started or loaded later (a
// token's module, a child process) finds it there.
std::optional<WipedString> takeSecretFromEnvironment(const char* name);

// Writes every byte or gives up silently: a failure to write is never
// reported. A stream that is merely full (a non-blocking pipe) is waited for,
// not given up.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime localNow();
std::int64_t unixSeconds();
std::int64_t unixNanoseconds();

// Status query following symbolic links.
enum class PathStatus {
  exists,   // the query succeeded
  missing,  // the system says nothing is there (or a folder on the way is missing)
  unknown,  // any other failure (access denied, a name the file system rejects)
};
PathStatus queryPath(const std::string& path);
// Status query of the name itself: a symbolic link is there whatever it
// points to, a dangling one included.
PathStatus queryName(const std::string& path);

// Reads a whole file of at most maxBytes bytes; a larger file fails with
// "read PATH: file is larger than N bytes" without reading past the bound.
Result<WipedBytes> readWholeFile(const std::string& path, std::size_t maxBytes);

// A file open for reading, closed when the object goes away.
class InputFile {
 public:
  static Result<InputFile> open(const std::string& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  ~InputFile();
  // Bytes read into buffer; 0 at the end of the file.
  Result<std::size_t> read(std::span<std::uint8_t> buffer);

 private:
  InputFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = -1;
  std::string path_;
};

// Renames without ever replacing an existing file at `to`.
// Failure: "rename FROM TO: reason", or "remove FROM: reason" when `to` was
// given the file but FROM could not be taken away.
Result<void> renameNoReplace(const std::string& from, const std::string& to);

// A file whose bytes are written and flushed to stable storage before it has
// its name: an unnamed file in the folder of that name where the system has
// them, else a hidden temporary name there that no key file or rotated key
// file can have. Either way the name never shows a partial file. Publishing
// gives the file its name; a file not published is removed when the object
// goes away.
class PreparedFile {
 public:
  // Creates the file with owner-only access and never through a symbolic
  // link, writes all bytes and flushes them. A folder that refuses new files
  // is named: "create file in FOLDER: reason"; later failures name the final
  // name: "write NAME: reason", "sync NAME: reason", "close NAME: reason".
  static Result<PreparedFile> prepare(const std::string& name, std::span<const std::uint8_t> bytes);
  PreparedFile(PreparedFile&& other) noexcept
      : handle_(std::exchange(other.handle_, -1)),
        name_(std::move(other.name_)),
        temporary_(std::exchange(other.temporary_, std::string())) {}
  PreparedFile& operator=(PreparedFile&& other) noexcept {
    if (this != &other) {
      discard();
      handle_ = std::exchange(other.handle_, -1);
      name_ = std::move(other.name_);
      temporary_ = std::exchange(other.temporary_, std::string());
    }
    return *this;
  }
  ~PreparedFile() { discard(); }
  // Gives the file its name, never replacing anything there (a symbolic link
  // included). Failures: "create NAME: reason", "close NAME: reason", and
  // "remove TEMPORARY: reason" when NAME holds the file but its temporary
  // name could not be taken away. Once called, successfully or not, the
  // object holds nothing more.
  Result<void> publish();

 private:
  PreparedFile(std::intptr_t handle, std::string name, std::string temporary)
      : handle_(handle), name_(std::move(name)), temporary_(std::move(temporary)) {}
  // Closes and removes whatever is not yet published.
  void discard() noexcept;
  std::intptr_t handle_ = -1;  // open until published, for an unnamed file
  std::string name_;
  std::string temporary_;  // empty for an unnamed file
};

// Flushes the working folder's entries (new names, renames) to stable storage.
Result<void> syncWorkingFolder();

// One process at a time in a folder: an exclusive lock on the folder itself,
// waited for while another process holds it, released when the object goes
// away or the process ends. It puts no name in the folder. A folder that
// cannot even be searched is not locked (nothing in it can be changed), nor
// one on a file system that cannot lock folders. Failure: "lock FOLDER: reason".
class FolderLock {
 public:
  static Result<FolderLock> acquire(const std::string& folder);
  FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// While one of these lives, interrupts and requests to terminate wait: files
// under temporary names are named or removed before the process can be ended
// by them. A request that came meanwhile takes effect when the object goes away.
class TerminationDeferred {
 public:
  TerminationDeferred();
  TerminationDeferred(const TerminationDeferred&) = delete;
  TerminationDeferred& operator=(const TerminationDeferred&) = delete;
  ~TerminationDeferred();

 private:
  std::uint64_t saved_[16] = {};  // the previous signal mask, where there is one
};

// What a name is, without following a symbolic link at it.
enum class NameKind {
  missing,  // nothing there (or a folder on the way is missing)
  regular,  // a regular file
  other,    // a link (a dangling one too), a folder, a pipe, a device
};
// Failure: "stat PATH: reason".
Result<NameKind> nameKind(const std::string& path);

// At most maxBytes bytes from the start of the file, never opened through a
// symbolic link at its name. Failure: "open PATH: reason", "read PATH: reason".
Result<std::string> readFileStartNoFollow(const std::string& path, std::size_t maxBytes);

// An exclusive lock on a file of its own: created with owner-only access when
// missing, never through a symbolic link at its name, and never removed (two
// holders of two different files would not exclude each other). The lock is
// released when the object goes away or the process ends, however it ends.
// It belongs to the open file, so two objects exclude each other in one
// process too. On POSIX systems it is flock(2) and, where the system has
// them (Linux), an open file description's write lock on the whole file,
// which a classic POSIX record lock (Java's FileChannel.lock) also respects;
// on Windows LockFileEx on the first byte.
class LockFile {
 public:
  // Failure: "open PATH: reason".
  static Result<LockFile> open(const std::string& path);
  LockFile(LockFile&& other) noexcept
      : handle_(std::exchange(other.handle_, -1)), locked_(std::exchange(other.locked_, false)) {}
  LockFile& operator=(LockFile&&) = delete;
  ~LockFile();
  // True once this object holds the lock, false while another holder has it;
  // never waits. Failure: "lock PATH: reason".
  Result<bool> tryLock(const std::string& path);

 private:
  explicit LockFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
  bool locked_ = false;
};

// Replaces the file at `path` whole, or leaves it as it was: the bytes go to
// a new file with owner-only access and an unpredictable name starting with
// temporaryPrefix in the same folder (created there, never through an
// existing name or a link), flushed to stable storage, renamed over `path`,
// and then the folder is flushed so that the rename survives a power cut. A
// failure before the rename removes the temporary file and leaves the old
// file; failures name the operation: "create file in FOLDER: reason",
// "write PATH: reason", "sync PATH: reason", "close PATH: reason",
// "rename TEMPORARY PATH: reason". Once renamed, the file is replaced: a
// failure to open or flush the folder afterwards is no failure of the call
// but reported beside it (Replaced::folderNotFlushed).
struct Replaced {
  // Nothing, or "open FOLDER: reason" / "sync FOLDER: reason": the new file
  // is in place, and a power cut may still bring back the old one.
  std::optional<std::string> folderNotFlushed;
};
Result<Replaced> replaceFileDurably(const std::string& path, std::span<const std::uint8_t> bytes,
                                    std::string_view temporaryPrefix);

// Fills buffer from the system's secure random source.
// Failure: "random source: reason".
Result<void> fillRandom(std::span<std::uint8_t> buffer);

// A shared library loaded into the process (a token's PKCS#11 module),
// unloaded when the object goes away.
class Module {
 public:
  // Failure: "load module PATH: reason", or in a build that cannot load
  // modules at all the line that says so.
  static Result<Module> load(const std::string& path);
  Module(Module&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Module& operator=(Module&&) = delete;
  // Trivial in the program, which loads no module; the helper's unloads it.
  ~Module();  // NOLINT(performance-trivially-destructible)
  // The address of an exported function; nothing when the library has none.
  void* symbol(const char* name) const;

 private:
  explicit Module(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// Writes the prompt to the process's terminal and reads one line from it with
// echo off, without the line end. Nothing when the process has no terminal.
// Input that ends before a line end (Ctrl-D) fails with "terminal: input
// ended before the line did", so that no partial line is ever a secret. The
// terminal is put back however the read ends: a signal that ends the process
// restores it first; one that stops it (Ctrl-Z) restores it, stops, and on
// resume asks again with echo off. Signals inherited as ignored stay ignored.
// On Windows, a line longer than the console's buffer is read to its end and
// refused.
Result<std::optional<WipedString>> readSecretFromTerminal(std::string_view prompt);

// Writes the text to the process's terminal (not to a standard stream, which
// may be a file); false when the process has no terminal.
bool writeTerminal(std::string_view text);

// No core dump or error-reporting dump for this process, so that a crash
// never writes key material to disk, and no other process of the same user
// reads its memory (on Linux). Called first thing in main, before any key is
// read.
void disableCrashDumps();

}  // namespace qm::platform
