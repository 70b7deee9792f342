// SPDX-License-Identifier: ISC
// The name shown in usage lines: the base name of the program path.
#pragma once

#include <string>
#include <string_view>

namespace qm::cli {

// Windows path rules on every platform, since the program is a Windows
// console tool first: both slashes separate, a drive ("C:") or network-share
// ("\\server\share") prefix is no part of the name. An empty path gives ".",
// a path with nothing after its prefix and separators a single backslash.
std::string helpNameOf(std::string_view programPath);

}  // namespace qm::cli
