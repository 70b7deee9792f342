// SPDX-License-Identifier: ISC
// The %q form of a text: in double quotes, with backslash escapes for quotes,
// backslashes and everything that cannot be printed.
#pragma once

#include <string>
#include <string_view>

namespace qm::cli {

std::string quote(std::string_view text);

}  // namespace qm::cli
