// SPDX-License-Identifier: ISC
// Signed digits of public scalars: they add up to the scalar and keep the
// shape that the sum of products relies on.
#include "keys/signed_digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qm::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Σ d_i·2^i back into big-endian bytes of the given size; empty if it does
// not fit or comes out negative.
Bytes recompose(const std::vector<std::int8_t>& digits, std::size_t size) {
  // A top digit above its weight in k (a large one, with negative ones below
  // it) carries on for up to 7 more columns.
  std::vector<long> column(digits.size() + 8, 0);
  for (std::size_t i = 0; i < digits.size(); ++i) column[i] = digits[i];
  std::vector<int> bits;
  long carry = 0;
  for (long value : column) {
    value += carry;
    const long bit = ((value % 2) + 2) % 2;
    bits.push_back(static_cast<int>(bit));
    carry = (value - bit) / 2;
  }
  if (carry != 0) return {};
  Bytes out(size, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == 0) continue;
    if (i >= size * 8) return {};
    out[size - 1 - i / 8] |= static_cast<std::uint8_t>(1U << (i % 8));
  }
  return out;
}

std::vector<Bytes> scalars() {
  std::vector<Bytes> cases = {
      Bytes(32, 0x00),   Bytes(32, 0xFF),         Bytes(66, 0xFF),
      Bytes(1, 0x01),    Bytes(1, 0x80),          Bytes{0x01, 0x00, 0x00},
      Bytes{0x7F, 0xFF}, Bytes{0xAA, 0xAA, 0xAA}, Bytes{0x55, 0x55},
  };
  std::mt19937 random(20261217);
  for (const std::size_t size : {28U, 32U, 48U, 66U})
    for (int i = 0; i < 50; ++i) {
      Bytes k(size);
      for (auto& b : k) b = static_cast<std::uint8_t>(random());
      cases.push_back(k);
    }
  return cases;
}

TEST(SignedDigits, AddUpToTheScalarWithSparseOddDigits) {
  for (int width = 2; width <= 7; ++width) {
    for (const Bytes& k : scalars()) {
      SCOPED_TRACE("width " + std::to_string(width) + ", " + std::to_string(k.size()) + " bytes");
      const auto digits = signedDigits(k, width);
      EXPECT_EQ(recompose(digits, k.size()), k);
      EXPECT_LE(digits.size(), k.size() * 8 + 1);
      if (!digits.empty()) {
        EXPECT_NE(digits.back(), 0) << "no leading zero digits";
      }
      std::size_t lastNonZero = 0;
      bool seen = false;
      for (std::size_t i = 0; i < digits.size(); ++i) {
        const int d = digits[i];
        if (d == 0) continue;
        EXPECT_NE(d % 2, 0) << "digit " << i << " is even";
        EXPECT_LT(d < 0 ? -d : d, 1 << (width - 1)) << "digit " << i;
        if (seen) {
          EXPECT_GE(i - lastNonZero, static_cast<std::size_t>(width)) << "digit " << i;
        }
        lastNonZero = i;
        seen = true;
      }
    }
  }
}

}  // namespace
}  // namespace qm::crypto
