// SPDX-License-Identifier: ISC
#include <gtest/gtest.h>

#include "cli/quote.h"

namespace qm::cli {
namespace {

struct QuoteCase {
  std::string text;
  std::string quoted;
};

TEST(Quote, EscapesWhatCannotBePrintedAndNothingElse) {
  const std::vector<QuoteCase> cases = {
      {"", R"("")"},
      {"private.pem", R"("private.pem")"},
      {"a \"b\" \\c", R"("a \"b\" \\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      // Letters, marks, symbols and the replacement character print as themselves.
      {"é ü\xcc\x81 € 日本 😀 \xef\xbf\xbd", "\"é ü\xcc\x81 € 日本 😀 \xef\xbf\xbd\""},
      // C1 controls and format, space-like and private-use characters do not.
      {"\xc2\x80\xc2\x9f", R"("\u0080\u009f")"},
      {"\xc2\xad\xc2\xa0", R"("\u00ad\u00a0")"},
      {"\xe2\x80\x8b\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xae\xef\xbb\xbf",
       R"("\u200b\u2028\u2029\u202e\ufeff")"},
      {"\xe3\x80\x80\xee\x80\x80", R"("\u3000\ue000")"},
      {"\xcd\xb8", R"("\u0378")"},              // unassigned
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // format, above U+FFFF
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // last code point, a noncharacter
      // Each byte outside well-formed UTF-8 on its own, in lower-case hex.
      {"\xff\xfe", R"("\xff\xfe")"},
      {"a\xe2\x82", R"("a\xe2\x82")"},  // cut short
      {"\xe2\x82z", R"("\xe2\x82z")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // a surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\x80"
       "A",
       R"("\x80A")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace qm::cli
