// SPDX-License-Identifier: ISC
// Usage errors, missing required flags and help topics that name no command,
// from the built program: both streams and the exit status.
#include <ctime>

#include "app/shell_expect.h"

namespace qm::test {
namespace {

using Args = std::vector<std::string>;

struct FailureCase {
  Args args;
  std::string out;
  std::string message;  // of the failure line
};

TEST(ShellFailures, UsageErrorsWriteTheScreenThenTheFailureLine) {
  const std::string notDefined = "flag provided but not defined: -";
  const std::string twoForms = "Cannot use two forms of the same flag: ";
  const std::string missingSignature = "Required flag \"signature\" not set";
  const std::vector<FailureCase> cases = {
      {{"-x"}, topLevelUsage(notDefined + "x"), notDefined + "x"},
      {{"-x", "sign"}, topLevelUsage(notDefined + "x"), notDefined + "x"},
      {{"---help"}, topLevelUsage("bad flag syntax: ---help"), "bad flag syntax: ---help"},
      {{"-=v"}, topLevelUsage("bad flag syntax: -=v"), "bad flag syntax: -=v"},
      {{"-h=yes"},
       topLevelUsage("invalid boolean value \"yes\" for -h: parse error"),
       "invalid boolean value \"yes\" for -h: parse error"},
      {{"--generate-bash-completion", "sign"},
       topLevelUsage(notDefined + "generate-bash-completion"),
       notDefined + "generate-bash-completion"},
      {{"-h", "--help"}, twoForms + "h help\n" + screen("screen_app_help"), twoForms + "h help"},
      {{"--version", "-v=false"},
       twoForms + "v version\n" + screen("screen_app_help"),
       twoForms + "v version"},
      // Reported as in a normal run, although completion was asked for.
      {{"-v", "--version", "--generate-bash-completion"},
       twoForms + "v version\n" + screen("screen_app_help"),
       twoForms + "v version"},
      {{"sign", "-x"}, commandUsage(notDefined + "x", "screen_sign_own"), notDefined + "x"},
      {{"sign", "--version"},
       commandUsage(notDefined + "version", "screen_sign_own"),
       notDefined + "version"},
      {{"sign", "-v"}, commandUsage(notDefined + "v", "screen_sign_own"), notDefined + "v"},
      {{"sign", "-k"},
       commandUsage("flag needs an argument: -k", "screen_sign_own"),
       "flag needs an argument: -k"},
      {{"sign", "--key", "a.pem", "-k", "b.pem"},
       commandUsage(twoForms + "k key", "screen_sign_own"),
       twoForms + "k key"},
      {{"sign", "--=x"},
       commandUsage("bad flag syntax: --=x", "screen_sign_own"),
       "bad flag syntax: --=x"},
      {{"sign", "-h=yes"},
       commandUsage("invalid boolean value \"yes\" for -h: parse error", "screen_sign_own"),
       "invalid boolean value \"yes\" for -h: parse error"},
      {{"ss", "---k", "x"},
       commandUsage("bad flag syntax: ---k", "screen_sign-switcher_own"),
       "bad flag syntax: ---k"},
      {{"generate", "-k", "x.pem"},
       commandUsage(notDefined + "k", "screen_generate_own"),
       notDefined + "k"},
      {{"help", "-x"}, commandUsage(notDefined + "x", "screen_help_own"), notDefined + "x"},
      // The parse fails at -x before -h is seen.
      {{"verify", "-x", "-h"},
       commandUsage(notDefined + "x", "screen_verify_own"),
       notDefined + "x"},
      {{"verify", "-ks", "x"},
       commandUsage(notDefined + "ks", "screen_verify_own"),
       notDefined + "ks"},
      {{"verify", "-s", "a", "--signature", "b"},
       commandUsage(twoForms + "s signature", "screen_verify_own"),
       twoForms + "s signature"},
      {{"verify"}, screen("screen_verify_own"), missingSignature},
      {{"v", "-k", "key.pem", "file.txt"}, screen("screen_verify_own"), missingSignature},
      // -s after a positional argument is itself positional.
      {{"verify", "file.txt", "-s", "ab:cd"}, screen("screen_verify_own"), missingSignature},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    const Outcome outcome = runProgram(c.args);
    EXPECT_EQ(outcome.out, c.out) << label;
    expectFailureLine(outcome.err, c.message);
    EXPECT_EQ(outcome.status, 1) << label;
  }
}

// "YYYY/MM/DD HH:MM:SS " of a Unix time in the zone `offsetHours` east of UTC.
std::string stampAt(std::time_t unixTime, int offsetHours) {
  const std::time_t shifted = unixTime + std::time_t{offsetHours} * 3600;
  std::tm fields{};
  ::gmtime_r(&shifted, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &fields);
  return text;
}

TEST(ShellFailures, TheFailureLineIsInLocalTime) {
  // 26 hours apart: the two dates differ whatever the time of day. POSIX zone
  // names count west of UTC.
  const struct {
    const char* tz;
    int offsetHours;
  } zones[] = {{"LINT-14", 14}, {"BIT+12", -12}, {"UTC0", 0}};
  for (const auto& zone : zones) {
    const std::time_t before = std::time(nullptr);
    const Outcome outcome = runProgram({"-x"}, {.env = {{"TZ", zone.tz}}});
    const std::time_t after = std::time(nullptr);
    ASSERT_GE(outcome.err.size(), 20u) << zone.tz;
    const std::string stamp = outcome.err.substr(0, 20);
    bool matched = false;
    for (std::time_t t = before; t <= after && !matched; ++t)
      matched = stamp == stampAt(t, zone.offsetHours);
    EXPECT_TRUE(matched) << zone.tz << ": " << stamp << "is not "
                         << stampAt(before, zone.offsetHours);
  }
}

struct TopicCase {
  Args args;
  std::string topic;
};

TEST(ShellFailures, UnknownHelpTopicEndsWithStatusThree) {
  const std::vector<TopicCase> cases = {
      {{"foo"}, "foo"},
      {{"help", "foo"}, "foo"},
      {{"h", "no such topic", "sign"}, "no such topic"},
      {{"-"}, "-"},
      {{"Sign"}, "Sign"},
      {{"help", "SIGN"}, "SIGN"},
      {{"--", "-odd"}, "-odd"},
      {{"help", "-", "sign"}, "-"},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    const Outcome outcome = runProgram(c.args);
    EXPECT_EQ(outcome.out, "") << label;
    EXPECT_EQ(outcome.err, "No help topic for '" + c.topic + "'\n") << label;
    EXPECT_EQ(outcome.status, 3) << label;
  }
}

}  // namespace
}  // namespace qm::test
