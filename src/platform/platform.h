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

// Writes every byte or gives up silently: a failure to write is never reported.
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
// Failure: "rename FROM TO: reason".
Result<void> renameNoReplace(const std::string& from, const std::string& to);

// Creates a new file (never through a symbolic link, never over an existing
// file) with owner-only access, writes all bytes and flushes them to stable
// storage before closing. Failures: "open PATH: reason", "write PATH: reason",
// "sync PATH: reason", "close PATH: reason".
Result<void> createNewFile(const std::string& path, std::span<const std::uint8_t> bytes);

// Flushes the working folder's entries (new names, renames) to stable storage.
Result<void> syncWorkingFolder();

}  // namespace qm::platform
