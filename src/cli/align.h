// SPDX-License-Identifier: ISC
// The column aligner every help screen passes through. A TAB ends a cell; the
// cells of one column line up across consecutive lines that all have that
// column, padded with spaces to the widest cell plus a gap of two.
#pragma once

#include <string>
#include <string_view>

namespace qm::cli {

std::string alignColumns(std::string_view text);

}  // namespace qm::cli
