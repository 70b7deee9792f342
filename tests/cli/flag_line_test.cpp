// SPDX-License-Identifier: ISC
#include <gtest/gtest.h>

#include "cli/help.h"

namespace qm::cli {
namespace {

// Checks the help line that flagLine builds for one flag: its names, a TAB, then the usage and
// default. Two small builders make the flags, and each row pairs a flag with its exact line.
Flag text(std::string name, std::vector<std::string> aliases, std::string usage,
          std::string defaultValue) {
  return Flag{.kind = Flag::Kind::text,
              .name = std::move(name),
              .aliases = std::move(aliases),
              .usage = std::move(usage),
              .defaultValue = std::move(defaultValue)};
}

// Sets no default value, yet the rows below expect "(default: false)" for such flags.
Flag boolean(std::string name, std::vector<std::string> aliases, std::string usage) {
  return Flag{.kind = Flag::Kind::boolean,
              .name = std::move(name),
              .aliases = std::move(aliases),
              .usage = std::move(usage)};
}

struct FlagLineCase {
  Flag flag;
  std::string line;
};

TEST(FlagLine, NamesThenTabThenUsageWithDefault) {
  // The builder has no parameter for required, so it is set afterwards. An empty text default adds
  // no default note.
  Flag required = text("signature", {"s"}, "file signature", "");
  required.required = true;
  // A word in backquotes replaces "value" after each name of a text flag, as FILE does. For a
  // boolean flag the quotes are just dropped.
  const std::vector<FlagLineCase> cases = {
      {text("key", {"k"}, "private key file", "private.pem"),
       "--key value, -k value\tprivate key file (default: \"private.pem\")"},
      {required, "--signature value, -s value\tfile signature"},
      {boolean("help", {"h"}, "show help"), "--help, -h\tshow help (default: false)"},
      {boolean("v", {"verbose", "V"}, "talk"), "-v, --verbose, -V\ttalk (default: false)"},
      {text("config", {"c"}, "load from `FILE` first", ""),
       "--config FILE, -c FILE\tload from FILE first"},
      {boolean("quiet", {}, "no `noise`"), "--quiet\tno noise (default: false)"},
      {text("mode", {}, "how", "a\"b\\c\n\xff"),
       "--mode value\thow (default: \"a\\\"b\\\\c\\n\\xff\")"},
      {text("x", {}, "  spaced  ", ""), "-x value\tspaced"},
      {text("x", {}, "", ""), "-x value\t"},
      {text("é", {}, "accent", ""), "--é value\taccent"},  // two bytes: a long name
  };
  for (const auto& c : cases) EXPECT_EQ(flagLine(c.flag), c.line) << c.line;
}

}  // namespace
}  // namespace qm::cli
