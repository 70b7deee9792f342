// SPDX-License-Identifier: ISC
// `sign-switcher` end to end: the two lines, the signed message, the checks.
#include <gtest/gtest.h>

#include <regex>

#include "support/key_fixtures.h"
#include "support/program.h"

using namespace qm::test;

namespace {

// Runs the switch-signing command in a temporary folder that holds a P-256 key pair made by
// openssl, and judges it by exit status, standard output and error text. The printed signature and
// time stamp are fed back through the verify command, which shows exactly which bytes were signed.
// The other tests compare two signatures of one message and pin which complaint comes out for a
// bad key or value. SetUp has to make the keys first, as the tests name them relative to the
// folder that run uses as working directory.
class SignSwitcher : public ::testing::Test {
 protected:
  void SetUp() override { opensslKeyPair(dir.path(), "prime256v1", "p256"); }
  Outcome run(const std::vector<std::string>& args) {
    return runProgram(args, {.cwd = dir.path()});
  }
  TempDir dir;
};

// Used with regex_match, so the whole output must be these two lines and nothing more. Group 1 is
// the signature text, group 2 the decimal stamp without a leading zero.
const std::regex twoLines("signagure: ([0-9a-f]+:[0-9a-f]+)\ntimestamp: ([1-9][0-9]*)\n");

TEST_F(SignSwitcher, SignsTheValueFollowedByTheTimeStamp) {
  for (const std::string value : {"true", "false"}) {
    SCOPED_TRACE(value);
    // The clock is read on both sides of the run, so the stamp must lie between the readings. Both
    // bounds are inclusive because all three often fall in the same second.
    const auto before = std::time(nullptr);
    const auto out = run({"ss", "-k", "p256.key", value});
    const auto after = std::time(nullptr);
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.err, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out.out, m, twoLines)) << out.out;
    const std::string sig = m[1], stamp = m[2];
    EXPECT_TRUE(isPrintedSignature(sig, 64)) << sig;
    EXPECT_GE(std::stoll(stamp), before);
    EXPECT_LE(std::stoll(stamp), after);

    const std::string other = value == "true" ? "false" : "true";
    // Value and stamp are joined without a separator, as in true1700000000. The other value, the
    // next second and an added newline must each spoil the signature.
    const struct {
      std::string message, verdict;
    } cases[] = {
        {value + stamp, "The signature is valid\n"},
        {other + stamp, "Invalid signature\n"},
        {value + std::to_string(std::stoll(stamp) + 1), "Invalid signature\n"},
        {value + stamp + "\n", "Invalid signature\n"},
    };
    for (const auto& c : cases) {
      writeFile(dir / "message", c.message);
      EXPECT_EQ(run({"verify", "-k", "p256.pub", "-s", sig, "message"}).out, c.verdict)
          << c.message;
    }
  }
}

TEST_F(SignSwitcher, TwoRunsOfTheSameSecondSignDifferently) {
  // Only runs within one second sign the same message; a fixed nonce would
  // then repeat the signature. Two runs straddle a second boundary now and
  // then: try again.
  std::smatch a, b;
  // The match results keep iterators into these strings, so the strings live outside the loop;
  // declared inside, a and b would dangle at the final comparison.
  std::string first, second;
  bool sameSecond = false;
  for (int attempt = 0; attempt < 10 && !sameSecond; ++attempt) {
    first = run({"sign-switcher", "-k", "p256.key", "true"}).out;
    second = run({"sign-switcher", "-k", "p256.key", "true"}).out;
    ASSERT_TRUE(std::regex_match(first, a, twoLines)) << first;
    ASSERT_TRUE(std::regex_match(second, b, twoLines)) << second;
    sameSecond = a[2] == b[2];
  }
  // Without a shared second the messages would differ, and the signatures with them, so the last
  // check would prove nothing.
  ASSERT_TRUE(sameSecond) << "no two runs fell in the same second";
  EXPECT_NE(a[1], b[1]);
}

TEST_F(SignSwitcher, ChecksRunInOrder) {
  writeFile(dir / "both.pem", readFile(dir / "p256.pub") + readFile(dir / "p256.key"));
  // The absent key with the value maybe reports the key, so the file is opened before the value is
  // judged. Values are compared exactly: neither a capital nor a leading space is forgiven.
  const struct {
    std::vector<std::string> args;
    std::string message;
    bool prefix = false;
  } cases[] = {
      {{"sign-switcher", "-k", "p256.key"}, "enable should be ture or false, input="},
      {{"sign-switcher", "-k", "p256.key", "True"}, "enable should be ture or false, input=True"},
      {{"sign-switcher", "-k", "p256.key", "1"}, "enable should be ture or false, input=1"},
      {{"sign-switcher", "-k", "p256.key", " true"}, "enable should be ture or false, input= true"},
      {{"sign-switcher", "-k", "p256.key", "on"}, "enable should be ture or false, input=on"},
      {{"sign-switcher", "-k", "absent.pem", "maybe"},
       "open absent.pem: no such file or directory"},
      {{"sign-switcher", "true"}, "open private.pem: no such file or directory"},
      {{"sign-switcher", "-k", "p256.pub", "true"},
       "parse ec private key pem=p256.pub:x509: failed to parse EC private key: asn1: structure "
       "error: ",
       true},
      {{"sign-switcher", "-k", "both.pem", "true"},
       "parse ec private key pem=both.pem:x509: failed to parse EC private key: asn1: structure "
       "error: ",
       true},
  };
  for (const auto& c : cases) {
    const auto out = run(c.args);
    EXPECT_EQ(out.status, 1) << c.message;
    EXPECT_EQ(out.out, "");
    const auto message = failureMessage(out.err);
    if (c.prefix) {
      EXPECT_TRUE(message.starts_with(c.message)) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
}

}  // namespace
