// SPDX-License-Identifier: ISC
// The Windows implementation of the platform interface, on the wide-character
// Win32 API: every text crosses the boundary as UTF-16 and is UTF-8 inside.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <vector>

#include "platform/platform.h"

namespace qm::platform {

namespace {

// Larger transfers are split: ReadFile and WriteFile count bytes in a DWORD.
constexpr DWORD kMaxTransfer = 1u << 30;

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  // Unpaired surrogates become U+FFFD: the text stays valid UTF-8.
  const int length = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
  return text;
}

std::wstring toWide(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
  return wide;
}

std::string messageOf(DWORD error, DWORD language) {
  wchar_t* buffer = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD length = ::FormatMessageW(flags, nullptr, error, language,
                                        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? toUtf8(std::wstring_view(buffer, length)) : std::string();
  if (buffer != nullptr) ::LocalFree(buffer);
  return text;
}

// The system's reason in the form the program's messages use: English where
// the system has it, lower-case first letter, no closing period or line end.
std::string reason(DWORD error) {
  std::string text = messageOf(error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) text = messageOf(error, 0);
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) return "error " + std::to_string(error);
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::unexpected<Error> pathError(std::string_view op, const std::string& path, DWORD error) {
  return fail(std::string(op) + " " + path + ": " + reason(error));
}

// Closes the handle when the scope ends, whatever path leaves it.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

HANDLE openForReading(const std::string& path) {
  // Others may go on reading, writing, renaming or deleting the file meanwhile,
  // as they could on Linux.
  return ::CreateFileW(toWide(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

Result<std::size_t> readSome(HANDLE handle, const std::string& path,
                             std::span<std::uint8_t> buffer) {
  DWORD count = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), kMaxTransfer));
  if (::ReadFile(handle, buffer.data(), wanted, &count, nullptr)) return count;
  const DWORD error = ::GetLastError();
  // A pipe whose writer has gone away is at its end, not broken.
  if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
  return pathError("read", path, error);
}

// waitWhenFull: a pipe in no-wait mode takes nothing while it is full and
// says so by writing 0 bytes; it is waited for instead of given up.
bool writeAll(HANDLE handle, std::span<const std::uint8_t> bytes, DWORD& error,
              bool waitWhenFull = false) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxTransfer));
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      error = ::GetLastError();
      return false;
    }
    if (written == 0) {
      if (waitWhenFull && ::GetFileType(handle) == FILE_TYPE_PIPE) {
        ::Sleep(1);
        continue;
      }
      error = ERROR_WRITE_FAULT;
      return false;
    }
    bytes = bytes.subspan(written);
  }
  return true;
}

// A console shows UTF-16 text whatever its code page, so text for a console
// goes through WriteConsoleW; anything else (pipes, files) gets the bytes as given.
void writeStream(DWORD which, std::string_view text) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || text.empty()) return;
  DWORD mode = 0;
  if (!::GetConsoleMode(handle, &mode)) {
    DWORD ignored = 0;
    writeAll(handle, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
             ignored, true);
    return;
  }
  const std::wstring wide = toWide(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    // Small pieces: older consoles refuse very large writes; a surrogate pair
    // is never split between two of them.
    std::size_t chunk = std::min<std::size_t>(rest.size(), 8192);
    if (chunk < rest.size() && rest[chunk - 1] >= 0xD800 && rest[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(chunk), &written, nullptr) ||
        written == 0)
      return;
    rest.remove_prefix(written);
  }
}

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_BAD_NETPATH;
}

// `count` random bytes from the system's random source as hexadecimal digits.
Result<std::string> randomHex(std::size_t count) {
  std::uint8_t bytes[32];
  count = std::min(count, sizeof bytes);
  if (auto filled = fillRandom(std::span(bytes, count)); !filled)
    return std::unexpected(filled.error());
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Only the account that runs the program gets access to the files it creates:
// a protected DACL with a single entry, so that nothing is inherited from a
// folder that others may read.
class OwnerOnlyAccess {
 public:
  // On failure, the system's error code.
  DWORD build() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return ::GetLastError();
    OwnedHandle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return ::GetLastError();
    user_.resize(size);
    if (!::GetTokenInformation(token, TokenUser, user_.data(), size, &size))
      return ::GetLastError();
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    ACL* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return ::GetLastError();
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    return ERROR_SUCCESS;
  }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  // DWORD elements keep the token record and the ACL suitably aligned.
  std::vector<DWORD> user_;
  std::vector<DWORD> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// A file just made under a random name beside another, and their folder.
struct TemporaryFile {
  HANDLE handle;
  std::string path;
  std::string folder;
};

// Makes a new file in the folder of `target`, named `prefix`, random digits
// and `suffix`, that only the account running the program may open and that
// no one else may open until this handle is closed; `target` names the
// failure of the access rule, the folder that of the file.
Result<TemporaryFile> createTemporaryBeside(const std::string& target, std::string_view prefix,
                                            std::string_view suffix) {
  OwnerOnlyAccess access;
  if (const DWORD error = access.build(); error != ERROR_SUCCESS)
    return pathError("open", target, error);
  // In the target's folder, so that the move stays on one volume.
  const auto separator = target.find_last_of("\\/");
  const std::string folder = separator == std::string::npos ? "." : target.substr(0, separator);
  const std::string start =
      (separator == std::string::npos ? std::string() : target.substr(0, separator + 1)) +
      std::string(prefix);
  DWORD error = ERROR_SUCCESS;
  // The random part cannot be guessed, so nobody can take the names ahead.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto random = randomHex(8);
    if (!random) return std::unexpected(random.error());
    std::string path = start + *random + std::string(suffix);
    // CREATE_NEW fails on any existing name, a link included, so nothing is
    // replaced and no link is followed.
    const HANDLE handle = ::CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, access.attributes(),
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return TemporaryFile{handle, std::move(path), folder};
    error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  // The folder is what refuses the new file.
  return pathError("create file in", folder, error);
}

}  // namespace

void initProcess() {
  // A path on an empty drive must fail like any other missing path instead of
  // asking the user to insert a disk.
  ::SetErrorMode(::SetErrorMode(0) | SEM_FAILCRITICALERRORS);
  // DLLs that the program or a token's module load by name come from the
  // system folder only: never from the working folder, usually the release
  // folder being signed, nor from PATH.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

std::vector<std::string> arguments(int argc, char** argv) {
  // The C runtime's argv is in the ANSI code page and loses characters outside
  // it; the UTF-16 command line has them all.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) {
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    return args;
  }
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(toUtf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

Result<Module> Module::load(const std::string& path) {
  // The path is absolute (the token code refuses any other); the module's own
  // DLLs are found beside it or in the system folder, never in the working
  // folder or PATH.
  HMODULE handle =
      ::LoadLibraryExW(toWide(path).c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (handle == nullptr) return fail("load module " + path + ": " + reason(::GetLastError()));
  return Module(handle);
}

Module::~Module() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* Module::symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

namespace {

// The console while echo is off, for the handler that puts its mode back
// before Ctrl-C, Ctrl-Break or closing the window ends the process.
HANDLE promptConsole = INVALID_HANDLE_VALUE;
DWORD promptSavedMode = 0;

BOOL WINAPI restoreConsoleMode(DWORD) {
  if (promptConsole != INVALID_HANDLE_VALUE) ::SetConsoleMode(promptConsole, promptSavedMode);
  return FALSE;  // the next handler (the default one) ends the process
}

// UTF-16 to UTF-8 straight into wiped storage.
WipedString toWipedUtf8(std::wstring_view wide) {
  WipedString text;
  if (wide.empty()) return text;
  const int length = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return text;
  text = WipedString(static_cast<std::size_t>(size));
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
  return text;
}

}  // namespace

Result<std::optional<WipedString>> readSecretFromTerminal(std::string_view prompt) {
  HANDLE in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return std::nullopt;
  HANDLE out =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD saved = 0;
  if (out == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &saved)) {
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
    ::CloseHandle(in);
    return std::nullopt;
  }
  promptConsole = in;
  promptSavedMode = saved;
  ::SetConsoleCtrlHandler(restoreConsoleMode, TRUE);
  ::SetConsoleMode(in, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                           ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  const std::wstring widePrompt = toWide(prompt);
  DWORD written = 0;
  ::WriteConsoleW(out, widePrompt.data(), static_cast<DWORD>(widePrompt.size()), &written, nullptr);
  // The first buffer is the line; a longer line is read to its end (so that
  // none of it is left for the shell) and refused.
  wchar_t wide[256];
  wchar_t rest[64];  // what follows a line too long for `wide`
  std::size_t used = 0;
  bool ended = false, tooLong = false, endOfInput = false;
  BOOL ok = TRUE;
  DWORD error = 0;
  while (!ended) {
    wchar_t* into = tooLong ? rest : wide + used;
    const DWORD room = static_cast<DWORD>(tooLong ? std::size(rest) : std::size(wide) - used);
    DWORD read = 0;
    ok = ::ReadConsoleW(in, into, room, &read, nullptr);
    if (!ok) {
      error = ::GetLastError();
      break;
    }
    if (read == 0) {
      endOfInput = true;
      break;
    }
    ended = into[read - 1] == L'\n';
    if (!tooLong) used += read;
    tooLong = tooLong || (!ended && used == std::size(wide));
  }
  ::SetConsoleMode(in, saved);
  ::SetConsoleCtrlHandler(restoreConsoleMode, FALSE);
  promptConsole = INVALID_HANDLE_VALUE;
  ::WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
  ::CloseHandle(out);
  ::CloseHandle(in);
  Result<std::optional<WipedString>> result = std::nullopt;
  if (!ok) {
    result = fail("read console: " + reason(error));
  } else if (endOfInput || !ended) {
    result = fail("terminal: input ended before the line did");
  } else if (tooLong) {
    result = fail("terminal: the line is longer than " + std::to_string(std::size(wide) - 2) +
                  " characters");
  } else {
    std::wstring_view line(wide, used);
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.remove_suffix(1);
    result = std::optional<WipedString>(toWipedUtf8(line));
  }
  wipeMemory(wide, sizeof wide);
  wipeMemory(rest, sizeof rest);
  return result;
}

std::optional<WipedString> takeSecretFromEnvironment(const char* name) {
  const std::wstring wideName = toWide(name);
  const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  std::vector<wchar_t, WipingAllocator<wchar_t>> value(size + 1, L'\0');
  const DWORD n =
      ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
  WipedString secret =
      toWipedUtf8(std::wstring_view(value.data(), std::min<std::size_t>(n, value.size())));
  // The C runtime keeps copies of its own; wipe them before removing the
  // variable everywhere.
  if (wchar_t* copy = ::_wgetenv(wideName.c_str()))
    wipeMemory(copy, wcslen(copy) * sizeof(wchar_t));
  if (char* copy = std::getenv(name)) wipeMemory(copy, std::strlen(copy));
  (void)::_wputenv_s(wideName.c_str(), L"");
  ::SetEnvironmentVariableW(wideName.c_str(), nullptr);
  return secret;
}

std::optional<std::string> environment(const char* name) {
  const std::wstring wideName = toWide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // 0 is both "not set" and "set to the empty text"; only the error code tells.
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) return toUtf8(std::wstring_view(value.data(), n));
    value.resize(n);  // too small: n is the size needed, terminator included
  }
}

void writeStdout(std::string_view text) { writeStream(STD_OUTPUT_HANDLE, text); }
void writeStderr(std::string_view text) { writeStream(STD_ERROR_HANDLE, text); }

LocalTime localNow() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

namespace {

// FILETIME counts 100-nanosecond ticks since 1601-01-01 UTC.
constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;

std::int64_t unixTicks() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return ticks - kTicksFrom1601To1970;
}

}  // namespace

std::int64_t unixSeconds() {
  const std::int64_t ticks = unixTicks();
  // Rounded down like time(), also before 1970.
  return ticks >= 0 ? ticks / 10'000'000 : -((-ticks + 9'999'999) / 10'000'000);
}

std::int64_t unixNanoseconds() { return unixTicks() * 100; }

namespace {

// The attributes of the name itself: a link's own, not its target's.
PathStatus nameStatus(const std::wstring& wide, WIN32_FILE_ATTRIBUTE_DATA& data) {
  if (::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return PathStatus::exists;
  return isMissing(::GetLastError()) ? PathStatus::missing : PathStatus::unknown;
}

}  // namespace

PathStatus queryName(const std::string& path) {
  if (path.empty()) return PathStatus::missing;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return nameStatus(toWide(path), data);
}

PathStatus queryPath(const std::string& path) {
  // The empty path names nothing. Which error Windows gives for it (a path not
  // found, or an invalid name) is not worth relying on.
  if (path.empty()) return PathStatus::missing;
  const std::wstring wide = toWide(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (const PathStatus status = nameStatus(wide, data); status != PathStatus::exists) return status;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return PathStatus::exists;
  // The attributes are those of a link itself: opening it follows the link, so
  // a link to nothing counts as missing.
  OwnedHandle target(::CreateFileW(wide.c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (target.valid()) return PathStatus::exists;
  return isMissing(::GetLastError()) ? PathStatus::missing : PathStatus::unknown;
}

Result<WipedBytes> readWholeFile(const std::string& path, std::size_t maxBytes) {
  OwnedHandle file(openForReading(path));
  if (!file.valid()) return pathError("open", path, ::GetLastError());
  const auto tooLarge = [&] {
    return fail("read " + path + ": file is larger than " + std::to_string(maxBytes) + " bytes");
  };
  // The size known up front fails a large file before a byte of it is read;
  // the loop below still holds the bound for a file that grows meanwhile.
  LARGE_INTEGER size{};
  std::size_t expected = 0;
  if (::GetFileSizeEx(file.get(), &size)) {
    if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes) return tooLarge();
    expected = static_cast<std::size_t>(size.QuadPart);
  }
  // One byte beyond the expected size makes the end of the file show.
  WipedBytes content(expected + 1);
  std::size_t filled = 0;
  for (;;) {
    auto n = readSome(file.get(), path, std::span(content).subspan(filled));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
    if (filled > maxBytes) return tooLarge();
    // Grown file: double the buffer, but never past one byte beyond the bound.
    if (filled == content.size()) content.resize(filled + std::min(filled, maxBytes - filled + 1));
  }
  content.resize(filled);
  return content;
}

Result<InputFile> InputFile::open(const std::string& path) {
  const HANDLE handle = openForReading(path);
  if (handle == INVALID_HANDLE_VALUE) return pathError("open", path, ::GetLastError());
  return InputFile(reinterpret_cast<std::intptr_t>(handle), path);
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    OwnedHandle previous(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

InputFile::~InputFile() {
  // A failure to close a file that was only read changes nothing.
  OwnedHandle closing(reinterpret_cast<HANDLE>(handle_));
}

Result<std::size_t> InputFile::read(std::span<std::uint8_t> buffer) {
  return readSome(reinterpret_cast<HANDLE>(handle_), path_, buffer);
}

Result<void> renameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing file or folder at `to` makes
  // the move fail; folders move as well as files.
  if (!::MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), 0))
    return fail("rename " + from + " " + to + ": " + reason(::GetLastError()));
  return {};
}

Result<PreparedFile> PreparedFile::prepare(const std::string& name,
                                           std::span<const std::uint8_t> bytes) {
  // Hidden by its leading dot and unlike any key file or rotated key file.
  auto created = createTemporaryBeside(name, ".quillmar-", ".tmp");
  if (!created) return std::unexpected(created.error());
  PreparedFile file(-1, name, created->path);
  OwnedHandle owned(created->handle);
  DWORD error = ERROR_SUCCESS;
  if (!writeAll(owned.get(), bytes, error)) return pathError("write", name, error);
  // Writes the file's data and its size and times through every cache to the
  // disk, which is told to empty its own cache too. It flushes nothing of the
  // folder: the name the file gets later is the folder's business.
  if (!::FlushFileBuffers(owned.get())) return pathError("sync", name, ::GetLastError());
  if (!::CloseHandle(owned.release())) return pathError("close", name, ::GetLastError());
  return file;
}

Result<void> PreparedFile::publish() {
  // Without MOVEFILE_REPLACE_EXISTING an existing name, a link included, makes
  // the move fail. The move stays on one volume, where it is a rename and
  // MOVEFILE_WRITE_THROUGH would change nothing (it only waits for the copy
  // of a move between volumes); the new name reaches the disk with the
  // folder's flush.
  if (!::MoveFileExW(toWide(temporary_).c_str(), toWide(name_).c_str(), 0)) {
    const DWORD error = ::GetLastError();
    discard();
    return pathError("create", name_, error);
  }
  temporary_.clear();
  return {};
}

void PreparedFile::discard() noexcept {
  if (!temporary_.empty()) ::DeleteFileW(toWide(std::exchange(temporary_, std::string())).c_str());
}

Result<void> syncWorkingFolder() {
  // As far as the system allows: NTFS flushes a folder's entries for a handle
  // to the folder opened for writing (Windows 8 and later); other file systems
  // and older systems refuse or ignore it, and neither is a failure of ours.
  // NTFS journals new names and renames, so they are never left half done,
  // but without the flush the last ones may be lost in a crash.
  OwnedHandle folder(::CreateFileW(L".", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (folder.valid()) (void)::FlushFileBuffers(folder.get());
  return {};
}

namespace {

constexpr std::intptr_t kNotLocked = -1;

// The name of the lock of a folder: its volume and its file index, which two
// paths to one folder share. Empty with the system's error on failure.
std::wstring lockName(const std::string& folder, DWORD& error) {
  OwnedHandle handle(::CreateFileW(toWide(folder).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.valid() || !::GetFileInformationByHandle(handle.get(), &info)) {
    error = ::GetLastError();
    return {};
  }
  wchar_t name[96];
  (void)::_snwprintf(name, sizeof name / sizeof name[0], L"quillmar-generate-%08lx-%08lx%08lx",
                     info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
  return name;
}

}  // namespace

Result<FolderLock> FolderLock::acquire(const std::string& folder) {
  // A named mutex per folder: nothing is put in the folder, a share mode on
  // the folder would also keep out the renames made in it, and the system
  // releases the mutex of a process that ends however it ends. Global, so
  // that sessions of other users and services meet it; Local where the
  // process may not use the global namespace.
  DWORD error = ERROR_SUCCESS;
  const std::wstring name = lockName(folder, error);
  if (name.empty()) return pathError("lock", folder, error);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, (L"Global\\" + name).c_str());
  if (mutex == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED)
    mutex = ::CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
  if (mutex == nullptr) return pathError("lock", folder, ::GetLastError());
  // WAIT_ABANDONED: the holder ended without letting go; the mutex is ours.
  const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    error = ::GetLastError();
    ::CloseHandle(mutex);
    return pathError("lock", folder, error);
  }
  return FolderLock(reinterpret_cast<std::intptr_t>(mutex));
}

FolderLock::~FolderLock() {
  if (handle_ == kNotLocked) return;
  const HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
}

namespace {

// Set by the console's handler while termination is deferred.
volatile LONG terminationRequested = 0;
// Signalled when termination need wait no longer; made once, kept for the
// life of the process.
HANDLE deferralOver = nullptr;

BOOL WINAPI deferTermination(DWORD event) {
  ::InterlockedExchange(&terminationRequested, 1);
  // Closing the console, logging off and shutting down end the process as
  // soon as a handler returns, whatever it answers: the handler waits for
  // the files' names instead, within the few seconds the system grants.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    (void)::WaitForSingleObject(deferralOver, 4000);
  return TRUE;
}

}  // namespace

// Ctrl+C, Ctrl+Break and closing the console are the requests a console
// program can defer; the system gives a closing console a few seconds only.
TerminationDeferred::TerminationDeferred() {
  if (deferralOver == nullptr) deferralOver = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  (void)::ResetEvent(deferralOver);
  ::SetConsoleCtrlHandler(deferTermination, TRUE);
}

TerminationDeferred::~TerminationDeferred() {
  (void)::SetEvent(deferralOver);
  ::SetConsoleCtrlHandler(deferTermination, FALSE);
  if (::InterlockedExchange(&terminationRequested, 0) != 0) ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

Result<NameKind> nameKind(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = ::GetLastError();
    if (isMissing(error)) return NameKind::missing;
    return pathError("stat", path, error);
  }
  const DWORD notRegular =
      FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  return (data.dwFileAttributes & notRegular) == 0 ? NameKind::regular : NameKind::other;
}

Result<std::string> readFileStartNoFollow(const std::string& path, std::size_t maxBytes) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, never its target.
  OwnedHandle file(::CreateFileW(toWide(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return pathError("open", path, ::GetLastError());
  std::vector<std::uint8_t> content(maxBytes);
  std::size_t filled = 0;
  while (filled < maxBytes) {
    auto n = readSome(file.get(), path, std::span(content).subspan(filled));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  return std::string(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(filled));
}

Result<LockFile> LockFile::open(const std::string& path) {
  OwnerOnlyAccess access;
  if (const DWORD error = access.build(); error != ERROR_SUCCESS)
    return pathError("open", path, error);
  const HANDLE handle =
      ::CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, access.attributes(),
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return pathError("open", path, ::GetLastError());
  return LockFile(reinterpret_cast<std::intptr_t>(handle));
}

LockFile::~LockFile() {
  if (handle_ == -1) return;
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  if (locked_) {
    OVERLAPPED at{};
    (void)::UnlockFileEx(handle, 0, 1, 0, &at);
  }
  ::CloseHandle(handle);
}

Result<bool> LockFile::tryLock(const std::string& path) {
  // The first byte, which need not exist.
  OVERLAPPED at{};
  if (::LockFileEx(reinterpret_cast<HANDLE>(handle_),
                   LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    locked_ = true;
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
  return pathError("lock", path, error);
}

Result<Replaced> replaceFileDurably(const std::string& path, std::span<const std::uint8_t> bytes,
                                    std::string_view temporaryPrefix) {
  auto created = createTemporaryBeside(path, temporaryPrefix, "");
  if (!created) return std::unexpected(created.error());
  const std::string& temporary = created->path;
  const std::string& folder = created->folder;
  const std::wstring wideTemporary = toWide(temporary);
  OwnedHandle owned(created->handle);
  DWORD error = ERROR_SUCCESS;
  const char* op = nullptr;
  if (!writeAll(owned.get(), bytes, error)) {
    op = "write";
  } else if (!::FlushFileBuffers(owned.get())) {
    op = "sync";
    error = ::GetLastError();
  } else if (!::CloseHandle(owned.release())) {
    op = "close";
    error = ::GetLastError();
  }
  if (op != nullptr) {
    if (owned.valid()) ::CloseHandle(owned.release());
    ::DeleteFileW(wideTemporary.c_str());
    return pathError(op, path, error);
  }
  if (!::MoveFileExW(wideTemporary.c_str(), toWide(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = ::GetLastError();
    ::DeleteFileW(wideTemporary.c_str());
    return fail("rename " + temporary + " " + path + ": " + reason(error));
  }
  // As in syncWorkingFolder: NTFS flushes a folder opened for writing; other
  // file systems refuse, which is no failure of ours.
  OwnedHandle flushed(::CreateFileW(toWide(folder).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (flushed.valid()) (void)::FlushFileBuffers(flushed.get());
  return Replaced{};
}

Result<void> fillRandom(std::span<std::uint8_t> buffer) {
  // BCryptGenRandom takes at most ULONG_MAX bytes a call.
  while (!buffer.empty()) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(buffer.size(), ULONG_MAX));
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, buffer.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      // An NTSTATUS has no text of its own short of a call into ntdll.
      char code[32];
      (void)std::snprintf(code, sizeof code, "status 0x%08lx", static_cast<unsigned long>(status));
      return fail(std::string("random source: ") + code);
    }
    buffer = buffer.subspan(chunk);
  }
  return {};
}

namespace {

LPTOP_LEVEL_EXCEPTION_FILTER runtimeFilter = nullptr;

// Ends the process at once, with the exception's code as its status. A C++
// exception that no handler caught (GCC raises it with a code of "GCC" in
// its low bytes) goes to the runtime's filter, which lets std::terminate end
// the process as it would have.
LONG WINAPI endWithoutReport(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  if ((code & 0x00FFFFFFu) == 0x474343u && runtimeFilter != nullptr)
    return runtimeFilter(exception);
  ::TerminateProcess(::GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool writeTerminal(std::string_view text) {
  HANDLE out =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  const std::wstring wide = toWide(text);
  DWORD written = 0;
  ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  ::CloseHandle(out);
  return true;
}

void disableCrashDumps() {
  // SEM_NOGPFAULTERRORBOX: an unhandled exception (an access violation, a
  // stack overflow) ends the process without Windows Error Reporting, so
  // neither its dialog nor its dump of the process's memory. It does not
  // cover fast-fail exits (__fastfail: a corrupted stack cookie or heap, a
  // control-flow guard check): those go from the kernel to Error Reporting
  // past every setting a process can make, and a dump is then kept if the
  // machine's Error Reporting policy (LocalDumps) asks for one. Only an
  // administrator's policy or a lasting per-user exclusion
  // (WerAddExcludedApplication, a registry entry that outlives the run)
  // changes that, which is not a program's to make.
  ::SetErrorMode(::SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // The error mode leaves the post-mortem debugger registered under AeDebug
  // (procdump -i writes a full dump from there) to be started by the
  // system's last exception filter: ours comes first and ends the process.
  runtimeFilter = ::SetUnhandledExceptionFilter(endWithoutReport);
}

}  // namespace qm::platform
