// SPDX-License-Identifier: ISC
#include "cli/printable.h"

#include <algorithm>

namespace qm::cli {

// Binary search over sorted ranges: a code point is unprintable when the last range starting at or
// before it reaches it.
bool isPrintable(char32_t c) {
  const auto after = std::upper_bound(
      kUnprintableRanges.begin(), kUnprintableRanges.end(), c,
      [](char32_t value, const CodePointRange& range) { return value < range.first; });
  if (after == kUnprintableRanges.begin()) return true;
  return c > std::prev(after)->last;
}

}  // namespace qm::cli
