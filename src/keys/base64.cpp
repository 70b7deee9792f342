// SPDX-License-Identifier: ISC
#include "keys/base64.h"

#include "keys/cursor.h"

namespace qm::keys {

// The private key file passes through here, so no branch and no memory access
// depends on which digit a character is: digits and their values are worked
// out with masks instead of a search or a table. What decides the control flow
// is only a character's class (digit, padding, line end, anything else), which
// says nothing about the key.
namespace {

// All ones when lo ≤ x ≤ hi, else zero; every argument below 2^31.
constexpr std::uint32_t maskInRange(std::uint32_t x, std::uint32_t lo, std::uint32_t hi) {
  return (((x - lo) | (hi - x)) >> 31) - 1u;
}

constexpr std::uint32_t maskEqual(std::uint32_t x, std::uint32_t value) {
  return maskInRange(x, value, value);
}

// The digit of a value below 64.
char digitOf(std::uint32_t value) {
  const std::uint32_t c = (maskInRange(value, 0, 25) & (value + 'A')) |
                          (maskInRange(value, 26, 51) & (value - 26 + 'a')) |
                          (maskInRange(value, 52, 61) & (value - 52 + '0')) |
                          (maskEqual(value, 62) & '+') | (maskEqual(value, 63) & '/');
  return static_cast<char>(c);
}

struct Sextet {
  std::uint32_t value;
  std::uint32_t isDigit;  // all ones or zero
};

Sextet sextetOf(std::uint8_t c) {
  const std::uint32_t x = c;
  const std::uint32_t upper = maskInRange(x, 'A', 'Z'), lower = maskInRange(x, 'a', 'z'),
                      decimal = maskInRange(x, '0', '9'), plus = maskEqual(x, '+'),
                      slash = maskEqual(x, '/');
  return {(upper & (x - 'A')) | (lower & (x - 'a' + 26)) | (decimal & (x - '0' + 52)) |
              (plus & 62u) | (slash & 63u),
          upper | lower | decimal | plus | slash};
}

std::uint32_t maskLineEnd(std::uint8_t c) { return maskEqual(c, '\n') | maskEqual(c, '\r'); }

// The decoder's working copies of key bits, wiped however decoding ends.
struct Scratch {
  std::uint32_t bits = 0;  // the digits of the current group so far
  Sextet sextet{};
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { wipeMemory(this, sizeof *this); }
};

}  // namespace

bool mayStandInBase64(std::uint8_t c) {
  return (sextetOf(c).isDigit | maskEqual(c, '=') | maskLineEnd(c)) != 0;
}

WipedString encodeBase64(std::span<const std::uint8_t> bytes) {
  WipedString out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  Scratch scratch;
  Cursor in(bytes);
  while (!in.empty()) {
    const std::size_t n = std::min<std::size_t>(3, in.size());
    const auto group = *in.readBytes(n);
    scratch.bits = 0;
    for (std::size_t i = 0; i < 3; ++i)
      scratch.bits = (scratch.bits << 8) | (i < n ? group[i] : 0u);
    for (std::size_t i = 0; i < 4; ++i) {
      out.push_back(i <= n ? digitOf((scratch.bits >> (18 - 6 * i)) & 0x3F) : '=');
    }
  }
  return out;
}

std::optional<WipedBytes> decodeBase64(std::string_view text) {
  WipedBytes out;
  out.reserve(text.size() / 4 * 3);
  Scratch scratch;
  int digits = 0;   // digits of the current group seen so far
  int padding = 0;  // "=" seen in the last group
  Cursor in = Cursor::overText(text);
  while (!in.empty()) {
    const std::uint8_t c = *in.readByte();
    scratch.sextet = sextetOf(c);
    if (maskLineEnd(c) != 0) continue;
    if (maskEqual(c, '=') != 0) {
      // Only the last one or two places of a group may be padding.
      if (digits < 2 || digits + padding >= 4) return std::nullopt;
      ++padding;
      continue;
    }
    if (padding > 0 || scratch.sextet.isDigit == 0) return std::nullopt;
    scratch.bits = (scratch.bits << 6) | scratch.sextet.value;
    if (++digits == 4) {
      out.push_back(static_cast<std::uint8_t>(scratch.bits >> 16));
      out.push_back(static_cast<std::uint8_t>(scratch.bits >> 8));
      out.push_back(static_cast<std::uint8_t>(scratch.bits));
      scratch.bits = 0;
      digits = 0;
    }
  }
  if (digits == 0) return out;
  if (digits + padding != 4) return std::nullopt;
  if (digits == 2) {
    out.push_back(static_cast<std::uint8_t>(scratch.bits >> 4));
  } else {
    out.push_back(static_cast<std::uint8_t>(scratch.bits >> 10));
    out.push_back(static_cast<std::uint8_t>(scratch.bits >> 2));
  }
  return out;
}

}  // namespace qm::keys
