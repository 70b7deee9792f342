// SPDX-License-Identifier: ISC
// The PIN checks that come before any login: a PIN that cannot be right is
// refused with one line that never holds it.
#include "token/pin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/program.h"

namespace qm::token {
namespace {

namespace fs = std::filesystem;

// Feeds PINs to obtainPin from a file, a URI value and the environment, and compares the PIN or
// the error that comes back. The fixture covers what a PIN file may hold; the plain tests cover
// the token's limits and the order in which sources are tried. No token is involved: its state is
// given as PinRules. This constant is both the PIN expected on success and the text that must not
// turn up in an error.
constexpr const char* kSecret = "4711";

class PinFile : public ::testing::Test {
 protected:
  // Leaves the sources empty and sets only pinFile, so the result can come from the file alone.
  // The file is written anew at each call, which lets one test try many contents.
  Result<WipedString> fromFile(const std::string& content, const PinRules& rules = {}) {
    const fs::path path = dir_ / "pin";
    test::writeFile(path, content);
    Pkcs11Uri uri;
    uri.pinFile = path.string();
    PinSources sources;
    return obtainPin(uri, sources, "card", rules);
  }

  test::TempDir dir_;
};

TEST_F(PinFile, OneLineWithOrWithoutItsEnd) {
  // Just one line end is dropped, either "\n" or "\r\n"; the failure text gives the content's size
  // (4, 5 or 6), which tells the cases apart.
  for (const std::string content : {"4711", "4711\n", "4711\r\n"}) {
    auto pin = fromFile(content);
    ASSERT_TRUE(pin) << pin.error().message;
    EXPECT_EQ(*pin, kSecret) << content.size();
  }
}

TEST_F(PinFile, ImplausibleContentIsRefusedWithoutThePin) {
  // A file of just a line end counts as empty, and a carriage return not followed by a newline
  // counts as a control character. The literal with the zero byte is split because "\011" would be
  // read as one octal escape; its length of 5 is given since the zero byte would otherwise end the
  // string.
  struct Case {
    std::string content;
    std::string message;
  } cases[] = {
      {"", "the PIN for token \"card\" from pin-source is empty"},
      {"\n", "the PIN for token \"card\" from pin-source is empty"},
      {"\r\n", "the PIN for token \"card\" from pin-source is empty"},
      {"4711\n4711\n", "holds more than one line"},
      {"4711\n\n", "holds more than one line"},
      {"4711\r", "holds a control character"},
      {"47\r11\n", "holds a control character"},
      {std::string("47\0"
                   "11",
                   5),
       "holds a control character"},
      {"4711\x1b\n", "holds a control character"},
      {std::string("HOME=/root\0PATH=/bin\0", 21) + std::string(40, 'x'),
       "holds a control character"},
      {std::string(1025, '7'), "file is larger than 1024 bytes"},
  };
  for (const auto& c : cases) {
    auto pin = fromFile(c.content);
    ASSERT_FALSE(pin) << c.message;
    // Searches for a part of the message only, as what surrounds it differs between the cases.
    EXPECT_NE(pin.error().message.find(c.message), std::string::npos) << pin.error().message;
    EXPECT_EQ(pin.error().message.find(kSecret), std::string::npos);
    // An error is printed as one line, so a newline from the file must not get into it.
    EXPECT_EQ(pin.error().message.find('\n'), std::string::npos);
  }
}

// Both limits are inclusive: the 4-byte PIN passes with a minimum and maximum of 4, and fails with
// a minimum of 5 or a maximum of 3. Default rules set no limit. A final try is refused here
// because the PIN comes from the URI and not from the prompt.
TEST(PinRules, TheTokensLimitsAndStateComeBeforeAnyLogin) {
  Pkcs11Uri uri;
  uri.pinValue = WipedString(std::string_view(kSecret));
  struct Case {
    PinRules rules;
    const char* message;  // nothing: accepted
  } cases[] = {
      {{}, nullptr},
      {{.minLength = 4, .maxLength = 4}, nullptr},
      {{.minLength = 5},
       "pkcs11: the PIN for token \"card\" from pin-value is shorter than the token's shortest PIN "
       "(5 bytes); nothing was sent to the token"},
      {{.maxLength = 3},
       "pkcs11: the PIN for token \"card\" from pin-value is longer than the token's longest PIN "
       "(3 bytes); nothing was sent to the token"},
      {{.locked = true},
       "pkcs11: the user PIN of token \"card\" is locked; its security officer can unlock it; "
       "nothing was sent to the token"},
      {{.finalTry = true},
       "pkcs11: token \"card\" allows one more PIN try before it locks; quillmar uses it only for "
       "a PIN typed at the prompt, not from pin-value; nothing was sent to the token"},
  };
  for (const auto& c : cases) {
    PinSources sources;
    auto pin = obtainPin(uri, sources, "card", c.rules);
    if (c.message == nullptr) {
      ASSERT_TRUE(pin) << pin.error().message;
      EXPECT_EQ(*pin, kSecret);
    } else {
      ASSERT_FALSE(pin) << c.message;
      EXPECT_EQ(pin.error().message, c.message);
    }
  }
}

TEST(PinSources, TheUriComesBeforeTheVariableWhichIsCheckedAlike) {
  PinSources sources;
  sources.environment = WipedString(std::string_view("9999"));
  Pkcs11Uri uri;
  uri.pinValue = WipedString(std::string_view(kSecret));
  EXPECT_EQ(pinOrigin(uri, sources), PinOrigin::uriValue);
  // Both sources are filled with different PINs, so the result shows which one was read.
  auto pin = obtainPin(uri, sources, "card", {});
  ASSERT_TRUE(pin);
  EXPECT_EQ(*pin, kSecret);
  // From here the sources are taken away one by one, and the next in line must take over: file,
  // environment, prompt. pinOrigin only chooses, so the file need not exist.
  uri.pinValue.reset();
  uri.pinFile = "/nonexistent";
  EXPECT_EQ(pinOrigin(uri, sources), PinOrigin::file);
  uri.pinFile.reset();
  EXPECT_EQ(pinOrigin(uri, sources), PinOrigin::environment);
  // Set but empty is not the same as unset: it is still chosen and then refused, and does not fall
  // through to the prompt.
  sources.environment = WipedString();
  auto empty = obtainPin(uri, sources, "card", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message,
            "pkcs11: the PIN for token \"card\" from QUILLMAR_PIN is empty; nothing was sent to "
            "the token");
  sources.environment.reset();
  EXPECT_EQ(pinOrigin(uri, sources), PinOrigin::prompt);
}

}  // namespace
}  // namespace qm::token
