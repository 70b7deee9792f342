// SPDX-License-Identifier: ISC
// The branch-free comparisons and Base64 digits give the same answers as the
// obvious code would, for every byte value.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "keys/base64.h"
#include "crypto/constant_time.h"

namespace qm::keys {
namespace {

using Bytes = std::vector<std::uint8_t>;
using crypto::isZero;
using crypto::lessThan;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

TEST(ConstantTimeCompare, EveryPairOfByteValues) {
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      const Bytes x{static_cast<std::uint8_t>(a)}, y{static_cast<std::uint8_t>(b)};
      ASSERT_EQ(lessThan(x, y), a < b) << a << " < " << b;
    }
    ASSERT_EQ(isZero(Bytes{static_cast<std::uint8_t>(a)}), a == 0) << a;
  }
}

TEST(ConstantTimeCompare, TheMostSignificantDifferenceDecides) {
  struct Case {
    Bytes a, b;
    bool less;
  };
  const Case cases[] = {
      {{0x01, 0xFF}, {0x02, 0x00}, true},
      {{0x02, 0x00}, {0x01, 0xFF}, false},
      {{0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}, false},
      {{0x12, 0x34, 0x55}, {0x12, 0x34, 0x56}, true},
      {{0xFF, 0x00, 0x00}, {0x00, 0xFF, 0xFF}, false},
      // Lengths differ: the shorter number has zeros in front.
      {{0x00, 0x00, 0x05}, {0x06}, true},
      {{0x06}, {0x00, 0x00, 0x05}, false},
      {{0x01, 0x00}, {0xFF}, false},
      {{0xFF}, {0x01, 0x00}, true},
      {{}, {0x00}, false},
      {{}, {0x01}, true},
      {{0x00}, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lessThan(c.a, c.b), c.less)
        << testing::PrintToString(c.a) << " < " << testing::PrintToString(c.b);
  }
  EXPECT_TRUE(isZero(Bytes{}));
  EXPECT_TRUE(isZero(Bytes(66, 0x00)));
  EXPECT_FALSE(isZero(Bytes{0x00, 0x00, 0x80, 0x00}));
}

TEST(ConstantTimeBase64, EveryValueEncodesAsItsDigit) {
  for (std::uint8_t value = 0; value < 64; ++value) {
    const Bytes bytes{static_cast<std::uint8_t>(value << 2), 0, 0};
    EXPECT_EQ(std::string(encodeBase64(bytes)), std::string(1, kAlphabet[value]) + "AAA")
        << int{value};
  }
}

// The last place of a group takes every byte value: a digit gives its value,
// "=" the padding, anything else (line ends included: the group is then short)
// no result.
TEST(ConstantTimeBase64, EveryByteValueDecodesAsTheAlphabetSays) {
  for (unsigned c = 0; c < 256; ++c) {
    const char character = static_cast<char>(c);
    const auto decoded = decodeBase64(std::string("AAA") + character);
    const std::size_t value = kAlphabet.find(character);
    if (value != std::string_view::npos) {
      ASSERT_TRUE(decoded) << c;
      EXPECT_EQ(Bytes(decoded->begin(), decoded->end()),
                (Bytes{0, 0, static_cast<std::uint8_t>(value)}))
          << c;
    } else if (character == '=') {
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->size(), 2u);
    } else {
      EXPECT_FALSE(decoded) << c;
    }
    const bool allowed = value != std::string_view::npos || character == '=' || character == '\n' ||
                         character == '\r';
    EXPECT_EQ(mayStandInBase64(static_cast<std::uint8_t>(c)), allowed) << c;
  }
}

}  // namespace
}  // namespace qm::keys
