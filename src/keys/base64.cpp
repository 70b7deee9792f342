// SPDX-License-Identifier: ISC
#include "keys/base64.h"

#include "keys/cursor.h"

namespace qm::keys {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<std::uint32_t> sextet(std::uint8_t c) {
  const std::size_t at = kAlphabet.find(static_cast<char>(c));
  if (at == std::string_view::npos) return std::nullopt;
  return static_cast<std::uint32_t>(at);
}

}  // namespace

WipedString encodeBase64(std::span<const std::uint8_t> bytes) {
  WipedString out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  Cursor in(bytes);
  while (!in.empty()) {
    const std::size_t n = std::min<std::size_t>(3, in.size());
    const auto group = *in.readBytes(n);
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 3; ++i) bits = (bits << 8) | (i < n ? group[i] : 0u);
    for (std::size_t i = 0; i < 4; ++i) {
      out.push_back(i <= n ? kAlphabet[(bits >> (18 - 6 * i)) & 0x3F] : '=');
    }
  }
  return out;
}

std::optional<WipedBytes> decodeBase64(std::string_view text) {
  WipedBytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int digits = 0;   // digits of the current group seen so far
  int padding = 0;  // "=" seen in the last group
  Cursor in = Cursor::overText(text);
  while (!in.empty()) {
    const std::uint8_t c = *in.readByte();
    if (c == '\n' || c == '\r') continue;
    if (c == '=') {
      // Only the last one or two places of a group may be padding.
      if (digits < 2 || digits + padding >= 4) return std::nullopt;
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;
    const auto value = sextet(c);
    if (!value) return std::nullopt;
    bits = (bits << 6) | *value;
    if (++digits == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      digits = 0;
    }
  }
  if (digits == 0) return out;
  if (digits + padding != 4) return std::nullopt;
  if (digits == 2) {
    out.push_back(static_cast<std::uint8_t>(bits >> 4));
  } else {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  wipeMemory(&bits, sizeof bits);
  return out;
}

}  // namespace qm::keys
