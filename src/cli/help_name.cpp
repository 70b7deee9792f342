// SPDX-License-Identifier: ISC
#include "cli/help_name.h"

namespace qm::cli {

namespace {

constexpr std::string_view kSeparators = "/\\";

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the drive or share prefix of `path`, 0 when it has none.
std::size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0])) return 2;
  // \\server\share: a server name that starts with "." is a device path, not a share.
  if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2]) ||
      path[2] == '.')
    return 0;
  const std::size_t serverEnd = path.find_first_of(kSeparators, 2);
  if (serverEnd == std::string_view::npos) return 0;
  const std::size_t shareEnd = path.find_first_of(kSeparators, serverEnd + 1);
  return shareEnd == std::string_view::npos ? path.size() : shareEnd;
}

}  // namespace

std::string helpNameOf(std::string_view programPath) {
  if (programPath.empty()) return ".";
  std::string_view path = programPath;
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(volumeLength(path));
  if (const std::size_t last = path.find_last_of(kSeparators); last != std::string_view::npos) {
    path.remove_prefix(last + 1);
  }
  if (path.empty()) return "\\";
  return std::string(path);
}

}  // namespace qm::cli
