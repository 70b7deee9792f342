// SPDX-License-Identifier: ISC
// The signature text "r:s" and the hexadecimal codec beneath it.
#include "keys/signature_text.h"

#include <algorithm>
#include <cstdio>

namespace qm::keys {

namespace {

constexpr std::string_view kDigits = "0123456789abcdef";

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte as a code point U+00XX: "U+" and four upper-case digits, then the
// character itself in quotes when it is printable. The byte stands alone even
// when it starts a multi-byte UTF-8 sequence, so people see what was typed.
std::string describeByte(std::uint8_t byte) {
  char code[8];
  (void)std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(byte));
  std::string text = code;
  const bool printable = (byte >= 0x20 && byte <= 0x7E) || (byte >= 0xA1 && byte != 0xAD);
  if (!printable) return text;
  text += " '";
  if (byte < 0x80) {
    text += static_cast<char>(byte);
  } else {
    text += static_cast<char>(0xC0 | (byte >> 6));
    text += static_cast<char>(0x80 | (byte & 0x3F));
  }
  text += "'";
  return text;
}

}  // namespace

std::string encodeHex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

Result<crypto::Bytes> decodeHex(std::string_view text) {
  // A bad character wins over an odd length, wherever it stands.
  const auto bad = std::find_if(text.begin(), text.end(), [](char c) { return digitValue(c) < 0; });
  if (bad != text.end())
    return fail("hex: invalid byte: " + describeByte(static_cast<std::uint8_t>(*bad)));
  if (text.size() % 2 != 0) return fail("hex: odd length hex string");
  crypto::Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(digitValue(text[i]) << 4 | digitValue(text[i + 1])));
  return bytes;
}

std::string writeSignatureText(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s) {
  const auto shortest = [](std::span<const std::uint8_t> v) {
    const auto first = std::find_if(v.begin(), v.end(), [](std::uint8_t b) { return b != 0; });
    const std::string digits = encodeHex(v.subspan(static_cast<std::size_t>(first - v.begin())));
    return digits.empty() ? std::string("00") : digits;
  };
  return shortest(r) + ":" + shortest(s);
}

Result<SignatureHalves> readSignatureText(std::string_view text) {
  if (std::count(text.begin(), text.end(), ':') != 1) return fail("signature format invalid");
  const std::size_t colon = text.find(':');
  auto r = decodeHex(text.substr(0, colon));
  if (!r) return std::unexpected(r.error());
  auto s = decodeHex(text.substr(colon + 1));
  if (!s) return std::unexpected(s.error());
  return SignatureHalves{std::move(*r), std::move(*s)};
}

}  // namespace qm::keys
