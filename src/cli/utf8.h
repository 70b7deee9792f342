// SPDX-License-Identifier: ISC
// UTF-8 text read one code point at a time. Arguments come from the user and
// need not be valid UTF-8: a byte that does not start a well-formed sequence
// comes out on its own, marked invalid, and reading goes on after it.
#pragma once

#include <cstddef>
#include <string_view>

namespace qm::cli {

struct CodePoint {
  char32_t value = 0;  // the code point, or the lone byte when !valid
  bool valid = false;
  std::string_view bytes;  // what was consumed: the whole sequence or the lone byte
};

class Utf8Cursor {
 public:
  explicit Utf8Cursor(std::string_view text) : rest_(text) {}
  bool empty() const { return rest_.empty(); }
  // The next code point; on an empty cursor an invalid one with no bytes.
  CodePoint next();

 private:
  std::string_view rest_;
};

// Characters in the sense of column widths: code points, each stray byte one.
std::size_t countCodePoints(std::string_view text);

// Removes Unicode white space at both ends.
std::string_view trimSpace(std::string_view text);

}  // namespace qm::cli
