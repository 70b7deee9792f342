// SPDX-License-Identifier: ISC
#include "cli/utf8.h"

namespace qm::cli {

namespace {

// Decodes UTF-8 strictly, and counts and trims text on top of that decoder. The lead byte fixes
// the sequence length and the range of the second byte; when any check fails, only the lead byte
// is consumed, so the bytes after it are read afresh. Each step on a non-empty text thus consumes
// at least one byte, which is what ends the loops over a cursor.
struct SequenceShape {
  std::size_t length;        // 0: the byte cannot start a sequence
  unsigned char secondLow;   // the second byte's range excludes overlong
  unsigned char secondHigh;  // forms, surrogates and values past U+10FFFF
};

SequenceShape shapeOf(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  // Must come before the E1 to EF range, which would let ED A0 80 through as the surrogate U+D800.
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

CodePoint Utf8Cursor::next() {
  if (rest_.empty()) return {};
  const auto lead = static_cast<unsigned char>(rest_[0]);
  const auto take = [this](std::size_t n, char32_t value, bool valid) {
    CodePoint point{value, valid, rest_.substr(0, n)};
    rest_.remove_prefix(n);
    return point;
  };
  if (lead < 0x80) return take(1, lead, true);
  const SequenceShape shape = shapeOf(lead);
  if (shape.length == 0 || rest_.size() < shape.length) return take(1, lead, false);
  const auto second = static_cast<unsigned char>(rest_[1]);
  if (second < shape.secondLow || second > shape.secondHigh) return take(1, lead, false);
  // The lead byte keeps 7 - length payload bits.
  char32_t value = lead & (0x7Fu >> shape.length);
  for (std::size_t i = 1; i < shape.length; ++i) {
    const auto continuation = static_cast<unsigned char>(rest_[i]);
    if ((continuation & 0xC0) != 0x80) return take(1, lead, false);
    // E2 82 AC: the lead leaves 2, then 2 << 6 | 0x02 is 0x82, and 0x82 << 6 | 0x2C is 0x20AC.
    value = (value << 6) | (continuation & 0x3Fu);
  }
  return take(shape.length, value, true);
}

std::size_t countCodePoints(std::string_view text) {
  std::size_t count = 0;
  for (Utf8Cursor cursor(text); !cursor.empty(); cursor.next()) ++count;
  return count;
}

std::string_view trimSpace(std::string_view text) {
  // Starts out as "nothing kept yet"; a text of white space alone leaves begin at or past end and
  // gives an empty view.
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t offset = 0;
  for (Utf8Cursor cursor(text); !cursor.empty();) {
    const CodePoint point = cursor.next();
    // Validity counts: a stray byte A0 has the value of a no-break space but is kept as content.
    if (!(point.valid && isSpace(point.value))) {
      if (begin == text.size()) begin = offset;
      end = offset + point.bytes.size();
    }
    offset += point.bytes.size();
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace qm::cli
