// SPDX-License-Identifier: ISC
#include "crypto/constant_time.h"

#include <algorithm>

namespace qm::crypto {

bool lessThan(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Scanning from the least significant byte, the last difference seen is the
  // most significant one.
  unsigned less = 0;
  const std::size_t length = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned x = i < a.size() ? a[a.size() - 1 - i] : 0u;
    const unsigned y = i < b.size() ? b[b.size() - 1 - i] : 0u;
    const unsigned differ = ((x ^ y) + 0xFFu) >> 8;  // 1 when x != y
    const unsigned below = ((x - y) >> 8) & 1u;      // 1 when x < y
    less = (less & (differ ^ 1u)) | (below & differ);
  }
  return less != 0;
}

bool isZero(std::span<const std::uint8_t> a) {
  unsigned bits = 0;
  for (const std::uint8_t b : a) bits |= b;
  return bits == 0;
}

bool isNonZeroBelow(std::span<const std::uint8_t> v, std::span<const std::uint8_t> n) {
  const bool zero = isZero(v);
  const bool below = lessThan(v, n);
  return below && !zero;
}

}  // namespace qm::crypto
