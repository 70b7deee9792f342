// SPDX-License-Identifier: ISC
#include "keys/signed_digits.h"

#include <cstddef>

namespace qm::crypto {

std::vector<std::int8_t> signedDigits(std::span<const std::uint8_t> k, int width) {
  if (width < 2 || width > 7) return {};
  const auto w = static_cast<std::size_t>(width);
  // Room above the top bit for the carries that negative digits leave.
  std::vector<std::uint8_t> bits(k.size() * 8 + w + 1, 0);
  for (std::size_t i = 0; i < k.size() * 8; ++i)
    bits[i] = (k[k.size() - 1 - i / 8] >> (i % 8)) & 1U;

  std::vector<std::int8_t> digits(bits.size(), 0);
  std::size_t top = 0;
  for (std::size_t i = 0; i < bits.size();) {
    if (bits[i] == 0) {
      ++i;
      continue;
    }
    // The window's value is odd, since its lowest bit is set. Taking it away
    // clears the window; a value of 2^(width−1) or more is taken as
    // value − 2^width instead, which adds 2^width: a carry into bit i + width.
    int value = 0;
    for (std::size_t j = 0; j < w; ++j) {
      value |= bits[i + j] << j;
      bits[i + j] = 0;
    }
    if (value >= 1 << (width - 1)) {
      value -= 1 << width;
      std::size_t carry = i + w;
      while (bits[carry] == 1) bits[carry++] = 0;
      bits[carry] = 1;
    }
    digits[i] = static_cast<std::int8_t>(value);
    top = i + 1;
    i += w;
  }
  digits.resize(top);
  return digits;
}

}  // namespace qm::crypto
