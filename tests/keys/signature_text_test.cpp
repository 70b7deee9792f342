// SPDX-License-Identifier: ISC
// The signature text: what the writer produces and what the reader accepts.
#include "keys/signature_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "crypto/crypto.h"
#include "crypto_test_support.h"

namespace qm::keys {
namespace {

using crypto::Bytes;

TEST(SignatureTextWriter, ShortestLowerCaseDigitsJoinedByAColon) {
  struct Case {
    Bytes r, s;
    std::string text;
  } cases[] = {
      {{0x01}, {0xFF}, "01:ff"},
      {{0x01, 0x00}, {0x0A, 0xBC}, "0100:0abc"},
      {{0x00, 0x00, 0x01}, {0x00, 0xAB, 0xCD}, "01:abcd"},  // leading zero bytes go
      {{}, {0x00}, "00:00"},                                // zero still shows one byte
      {Bytes(32, 0xFF), {0x7F}, std::string(64, 'f') + ":7f"},
  };
  for (const auto& c : cases) EXPECT_EQ(writeSignatureText(c.r, c.s), c.text);
}

TEST(SignatureTextReader, AcceptedTexts) {
  struct Case {
    std::string text;
    Bytes r, s;
  } cases[] = {
      {":", {}, {}},
      {"01:ff", {0x01}, {0xFF}},
      {"ABCDEF:abcdef", {0xAB, 0xCD, 0xEF}, {0xAB, 0xCD, 0xEF}},
      {"aBcD:", {0xAB, 0xCD}, {}},
      {"00000001:0000",
       {0x00, 0x00, 0x00, 0x01},
       {0x00, 0x00}},  // zeros kept; verification strips them
  };
  for (const auto& c : cases) {
    auto halves = readSignatureText(c.text);
    ASSERT_TRUE(halves) << c.text << ": " << halves.error().message;
    EXPECT_EQ(halves->r, c.r) << c.text;
    EXPECT_EQ(halves->s, c.s) << c.text;
  }
}

TEST(SignatureTextReader, RefusedTexts) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "signature format invalid"},
      {"0102", "signature format invalid"},
      {"01:02:03", "signature format invalid"},
      {"::", "signature format invalid"},
      {"zz:zz:", "signature format invalid"},  // the split comes before any digit
      {"abc:01", "hex: odd length hex string"},
      {"01:abc", "hex: odd length hex string"},
      {"0x12:01", "hex: invalid byte: U+0078 'x'"},
      {"01\n:01", "hex: invalid byte: U+000A"},
      {"01:01\n", "hex: invalid byte: U+000A"},
      {"zz1:01", "hex: invalid byte: U+007A 'z'"},
      {"123z:01", "hex: invalid byte: U+007A 'z'"},  // odd length, but the bad digit wins
      {"abc:zz", "hex: odd length hex string"},      // the first piece's error wins
      {"01:zz", "hex: invalid byte: U+007A 'z'"},
      {" 01:02", "hex: invalid byte: U+0020 ' '"},
      {"\t:", "hex: invalid byte: U+0009"},
      {"0g:", "hex: invalid byte: U+0067 'g'"},
      {"~~:", "hex: invalid byte: U+007E '~'"},
      {std::string("\x7F:"), "hex: invalid byte: U+007F"},
      {std::string("\x80:"), "hex: invalid byte: U+0080"},
      {std::string("\xA0:"), "hex: invalid byte: U+00A0"},
      {std::string("\xA1:"), "hex: invalid byte: U+00A1 '\xC2\xA1'"},
      {std::string("\xAD:"), "hex: invalid byte: U+00AD"},
      {"\xC3\xA9:", "hex: invalid byte: U+00C3 '\xC3\x83'"},  // é: its first byte alone
      {std::string("\xFF:"), "hex: invalid byte: U+00FF '\xC3\xBF'"},
      {std::string("0\0:", 3), "hex: invalid byte: U+0000"},
  };
  for (const auto& c : cases) {
    auto halves = readSignatureText(c.text);
    ASSERT_FALSE(halves) << c.text;
    EXPECT_EQ(halves.error().message, c.error) << c.text;
  }
}

TEST(SignatureText, WhatIsSignedReadsBackAndVerifies) {
  const Bytes d =
      test::hexBytes("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
  const crypto::SecretScalar secret(d.begin(), d.end());
  auto q = crypto::multiplyBase(crypto::Curve::p256, secret);
  ASSERT_TRUE(q);
  const crypto::Digest digest = test::digestOf("sample");
  for (int i = 0; i < 8; ++i) {
    auto sig = crypto::sign(crypto::Curve::p256, secret, digest);
    ASSERT_TRUE(sig);
    const std::string text = writeSignatureText(sig->r, sig->s);
    EXPECT_LE(text.size(), 129u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef:"), std::string::npos) << text;
    auto halves = readSignatureText(text);
    ASSERT_TRUE(halves) << text;
    EXPECT_EQ(halves->r, sig->r);
    EXPECT_EQ(halves->s, sig->s);
    EXPECT_TRUE(crypto::verify(crypto::Curve::p256, *q, digest, halves->r, halves->s));
  }
}

}  // namespace
}  // namespace qm::keys
