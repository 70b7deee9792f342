// SPDX-License-Identifier: ISC
// Every screen the shell writes on its own account, from the built program.
#include "app/shell_expect.h"

namespace qm::test {
namespace {

using Args = std::vector<std::string>;

struct ScreenCase {
  Args args;
  std::string screen;
};

TEST(ShellScreens, EachRequestWritesItsScreenAndSucceeds) {
  const std::vector<ScreenCase> cases = {
      {{}, "screen_app_help"},
      {{"help"}, "screen_app_help"},
      {{"h"}, "screen_app_help"},
      {{"-h"}, "screen_app_help"},
      {{"--help"}, "screen_app_help"},
      {{"-help=true"}, "screen_app_help"},
      {{"--help", "sign"}, "screen_app_help"},
      {{"-h", "nosuchcommand"}, "screen_app_help"},
      {{"-h", "-v"}, "screen_app_help"},
      {{"-v", "-h"}, "screen_app_help"},
      {{"-h=false"}, "screen_app_help"},
      {{"-v=false"}, "screen_app_help"},
      {{"--"}, "screen_app_help"},
      {{"-v"}, "screen_version"},
      {{"--version"}, "screen_version"},
      {{"-v", "sign", "file.txt"}, "screen_version"},
      {{"generate", "-h"}, "screen_generate_own"},
      {{"g", "--help"}, "screen_generate_own"},
      {{"help", "generate"}, "screen_generate_topic"},
      {{"h", "g"}, "screen_generate_topic"},
      {{"sign", "-h"}, "screen_sign_own"},
      {{"s", "--help"}, "screen_sign_own"},
      {{"sign", "-k", "x.pem", "-h", "file.txt"}, "screen_sign_own"},
      {{"help", "sign"}, "screen_sign_topic"},
      {{"h", "s"}, "screen_sign_topic"},
      {{"help", "sign", "verify"}, "screen_sign_topic"},
      {{"sign-switcher", "-h"}, "screen_sign-switcher_own"},
      {{"ss", "--help"}, "screen_sign-switcher_own"},
      {{"help", "sign-switcher"}, "screen_sign-switcher_topic"},
      {{"h", "ss"}, "screen_sign-switcher_topic"},
      {{"verify", "-h"}, "screen_verify_own"},
      {{"v", "--help"}, "screen_verify_own"},
      {{"verify", "-k", "x.pem", "--help"}, "screen_verify_own"},
      {{"help", "verify"}, "screen_verify_topic"},
      {{"help", "v"}, "screen_verify_topic"},
      {{"help", "help"}, "screen_help_own"},
      {{"help", "-h"}, "screen_help_own"},
      {{"h", "--help"}, "screen_help_own"},
      {{"h", "h"}, "screen_help_own"},
      {{""}, "screen_short_app"},
      {{"", "sign"}, "screen_short_app"},
      {{"help", ""}, "screen_short_app"},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    const Outcome outcome = runProgram(c.args);
    EXPECT_EQ(outcome.out, screen(c.screen)) << label;
    EXPECT_EQ(outcome.err, "") << label;
    EXPECT_EQ(outcome.status, 0) << label;
  }
}

}  // namespace
}  // namespace qm::test
