// SPDX-License-Identifier: ISC
#include <gtest/gtest.h>

#include "cli/align.h"

namespace qm::cli {
namespace {

// Gives alignColumns text with TABs and compares the whole result, one named row for each layout
// rule.
struct AlignCase {
  std::string name;
  std::string text;
  std::string aligned;
};

// A column is measured over neighbouring lines that have a TAB after that cell. For a and ccc the
// width is 3 + 2 = 5, so a gets four spaces. In the split row, d has no second TAB, so b and gggg
// are measured apart and each gets two.
TEST(AlignColumns, PadsEachColumnBlockToItsWidestCellPlusTwo) {
  const std::vector<AlignCase> cases = {
      {"one column", "a\tb\nccc\td\n", "a    b\nccc  d\n"},
      {"line without TAB ends the block", "a\tx\n\nbbbb\ty\n", "a  x\n\nbbbb  y\n"},
      {"heading between blocks", "   aaaaaa\tx\nHEAD:\n   b\ty\n",
       "   aaaaaa  x\nHEAD:\n   b  y\n"},
      {"nested second column", "x\ty\tz\nxx\tyyyy\tz\nx\tend\n",
       "x   y     z\nxx  yyyy  z\nx   end\n"},
      {"second column split by a shorter line", "a\tb\tc\nd\te\nf\tgggg\th\n",
       "a  b  c\nd  e\nf  gggg  h\n"},
      {"widths count code points", "é€\tx\nabc\ty\n", "é€   x\nabc  y\n"},
      {"a stray byte is one character", "\xff\tx\nab\ty\n", "\xff   x\nab  y\n"},
      {"empty cell", "\tx\n", "  x\n"},
      {"cell after the last TAB is padded too", "a\t\n", "a  \n"},
      {"no final line feed", "a\tb", "a  b"},
      {"no TAB at all", "plain\n   \n", "plain\n   \n"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(alignColumns(c.text), c.aligned) << c.name;
}

}  // namespace
}  // namespace qm::cli
