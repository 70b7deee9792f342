// SPDX-License-Identifier: ISC
#include "cli/quote.h"

#include "cli/printable.h"
#include "cli/utf8.h"

namespace qm::cli {

namespace {

// Quotes a text by reading it one code point at a time and taking the first form that fits: a hex
// escape for a byte that is not UTF-8, a short escape, the character itself, or a hex escape as
// wide as its value needs.
void appendHex(std::string& out, const char* prefix, char32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += prefix;
  // Highest digit first: 0xAD in four digits uses shifts 12, 8, 4 and 0 and gives 00ad.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// Null means no short form. Asked before the printable test, or quotes and backslashes could go
// out bare.
const char* shortEscape(char32_t c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\v': return "\\v";
    default: return nullptr;
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (Utf8Cursor cursor(text); !cursor.empty();) {
    const CodePoint point = cursor.next();
    if (!point.valid) {
      appendHex(out, "\\x", point.value, 2);
    } else if (const char* escape = shortEscape(point.value)) {
      out += escape;
    } else if (isPrintable(point.value)) {
      out += point.bytes;
    } else if (point.value < 0x80) {
      appendHex(out, "\\x", point.value, 2);
    } else if (point.value < 0x10000) {
      appendHex(out, "\\u", point.value, 4);
    } else {
      appendHex(out, "\\U", point.value, 8);
    }
  }
  out += '"';
  return out;
}

}  // namespace qm::cli
