// SPDX-License-Identifier: ISC
// Answers to completion requests, from the built program.
#include "app/shell_expect.h"

namespace qm::test {
namespace {

using Args = std::vector<std::string>;

struct CompletionCase {
  Args words;  // between the program path and the marker
  std::string lines;
};

const std::string kCommandNames = "generate\ng\nsign\ns\nsign-switcher\nss\nverify\nv\nhelp\nh\n";

Outcome complete(Args words, const RunOptions& options = {}) {
  words.push_back("--generate-bash-completion");
  return runProgram(words, options);
}

TEST(ShellCompletion, WritesCommandNamesOrFlagSuggestions) {
  const std::vector<CompletionCase> cases = {
      {{}, kCommandNames},
      {{"si"}, kCommandNames},
      {{"nosuch"}, kCommandNames},
      {{"-"}, "--help\n-h\n--version\n-v\n"},
      {{"--"}, "--help\n--version\n"},
      {{"--he"}, "--help\n"},
      {{"-h"}, "--help\n"},
      {{"-v"}, "--version\n"},
      {{"--x"}, ""},
      {{"sign"}, ""},
      {{"sign", "file.txt"}, ""},
      {{"sign", "-"}, "--help\n-h\n--version\n-v\n--key\n-k\n--help\n-h\n"},
      {{"sign", "-k"}, "--key\n"},
      {{"s", "--k"}, "--key\n"},
      {{"verify", "--"}, "--help\n--version\n--key\n--signature\n--help\n"},
      {{"verify", "--key", "x", "-"},
       "--help\n-h\n--version\n-v\n-k\n--signature\n-s\n--help\n-h\n"},
      {{"verify", "-s", "x", "-k", "y", "-"},
       "--help\n-h\n--version\n-v\n--key\n--signature\n--help\n-h\n"},
      // No required-flag failure and no parse failure in completion mode.
      {{"verify"}, ""},
      {{"verify", "-x", "-"},
       "--help\n-h\n--version\n-v\n--key\n-k\n--signature\n-s\n--help\n-h\n"},
      {{"--bogus", "sign", "-"}, "--help\n-h\n--version\n-v\n--key\n-k\n--help\n-h\n"},
      {{"help", "-"}, "--help\n-h\n--version\n-v\n--help\n-h\n"},
      // Help before the command word still answers with the help screen.
      {{"-h", "sign"}, screen("screen_app_help")},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.words);
    const Outcome outcome = complete(c.words);
    EXPECT_EQ(outcome.out, c.lines) << label;
    EXPECT_EQ(outcome.err, "") << label;
    EXPECT_EQ(outcome.status, 0) << label;
  }
}

RunOptions zshVariable(const char* value) {
  RunOptions options;
  options.env = {{"_CLI_ZSH_AUTOCOMPLETE_HACK", value}};
  return options;
}

TEST(ShellCompletion, ZshFormOnlyForExactlyOne) {
  const RunOptions zsh = zshVariable("1");
  EXPECT_EQ(complete({}, zsh).out,
            "generate:generate key pair\ng:generate key pair\nsign:sign file\ns:sign file\n"
            "sign-switcher:sign switcher\nss:sign switcher\nverify:verify file signature\n"
            "v:verify file signature\nhelp:Shows a list of commands or help for one command\n"
            "h:Shows a list of commands or help for one command\n");
  EXPECT_EQ(complete({"-"}, zsh).out, "--help\n-h\n--version\n-v\n");
  for (const char* value : {"true", "", "1 ", "01"}) {
    EXPECT_EQ(complete({}, zshVariable(value)).out, kCommandNames) << value;
  }
}

}  // namespace
}  // namespace qm::test
