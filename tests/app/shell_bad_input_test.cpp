// SPDX-License-Identifier: ISC
// Arguments no user should type: broken UTF-8, empty texts, huge texts and
// huge numbers of them. Each gets its documented answer, whole.
#include "app/shell_expect.h"

namespace qm::test {
namespace {

using Args = std::vector<std::string>;

const std::string kNotDefined = "flag provided but not defined: -";

TEST(ShellBadInput, BytesThatAreNotUtf8PassThroughOrAreEscaped) {
  const Outcome topic = runProgram({"\xff\xfe"});
  EXPECT_EQ(topic.out, "");
  EXPECT_EQ(topic.err, "No help topic for '\xff\xfe'\n");
  EXPECT_EQ(topic.status, 3);

  // %q escapes the value; the flag name is written as given.
  const Outcome boolean = runProgram({"-h=\xff\xc3"});
  const std::string message = "invalid boolean value \"\\xff\\xc3\" for -h: parse error";
  EXPECT_EQ(boolean.out, topLevelUsage(message));
  expectFailureLine(boolean.err, message);
  EXPECT_EQ(boolean.status, 1);

  const Outcome name = runProgram({"sign", "-\xc3=\xff"});
  EXPECT_EQ(name.out, commandUsage(kNotDefined + "\xc3", "screen_sign_own"));
  expectFailureLine(name.err, kNotDefined + "\xc3");
  EXPECT_EQ(name.status, 1);
}

TEST(ShellBadInput, EmptyArgumentsAreWordsAndValues) {
  struct Case {
    Args args;
    std::string screen;
  };
  const std::vector<Case> cases = {
      {{"", ""}, "screen_short_app"},
      {{"help", "", "sign"}, "screen_short_app"},
      {{"sign", "-k", "", "-h"}, "screen_sign_own"},
      {{"sign", "--key=", "-h"}, "screen_sign_own"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = runProgram(c.args);
    EXPECT_EQ(outcome.out, screen(c.screen)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
  }
}

TEST(ShellBadInput, AHundredThousandByteArgument) {
  const std::string big(100'000, 'a');

  const Outcome topic = runProgram({big});
  EXPECT_EQ(topic.out, "");
  EXPECT_EQ(topic.err, "No help topic for '" + big + "'\n");
  EXPECT_EQ(topic.status, 3);

  // Standard output and standard error each carry more than a pipe holds.
  const Outcome flag = runProgram({"-" + big});
  EXPECT_EQ(flag.out, topLevelUsage(kNotDefined + big));
  expectFailureLine(flag.err, kNotDefined + big);
  EXPECT_EQ(flag.status, 1);

  const std::string stray(100'000, '\xff');
  const Outcome escaped = runProgram({"sign", "-h=" + stray});
  std::string quoted;
  for (std::size_t i = 0; i < stray.size(); ++i) quoted += "\\xff";
  const std::string message = "invalid boolean value \"" + quoted + "\" for -h: parse error";
  EXPECT_EQ(escaped.out, commandUsage(message, "screen_sign_own"));
  expectFailureLine(escaped.err, message);
  EXPECT_EQ(escaped.status, 1);

  const Outcome value = runProgram({"sign", "-k", big, "-h"});
  EXPECT_EQ(value.out, screen("screen_sign_own"));
  EXPECT_EQ(value.status, 0);
}

TEST(ShellBadInput, TenThousandArguments) {
  Args positional = {"verify"};
  positional.insert(positional.end(), 10'000, "file.txt");
  const Outcome missing = runProgram(positional);
  EXPECT_EQ(missing.out, screen("screen_verify_own"));
  expectFailureLine(missing.err, "Required flag \"signature\" not set");
  EXPECT_EQ(missing.status, 1);

  const Outcome help = runProgram(Args(10'000, "-h"));
  EXPECT_EQ(help.out, screen("screen_app_help"));
  EXPECT_EQ(help.status, 0);

  Args versions(10'000, "--version=false");
  versions.push_back("-v");
  const Outcome twoForms = runProgram(versions);
  EXPECT_EQ(twoForms.status, 1);
  expectFailureLine(twoForms.err, "Cannot use two forms of the same flag: v version");

  // Every suggestion is checked against every argument.
  Args completion = {"sign"};
  for (int i = 0; i < 5'000; ++i) completion.insert(completion.end(), {"-k", "x.pem"});
  completion.insert(completion.end(), {"-", "--generate-bash-completion"});
  const Outcome suggested = runProgram(completion);
  EXPECT_EQ(suggested.out, "--help\n-h\n--version\n-v\n--key\n--help\n-h\n");
  EXPECT_EQ(suggested.status, 0);
}

}  // namespace
}  // namespace qm::test
