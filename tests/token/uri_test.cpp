// SPDX-License-Identifier: ISC
// The PKCS#11 URI reader: the attributes it takes, the decoding, and the one
// line that names the attribute of a malformed URI.
#include "token/uri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::token {
namespace {

// An absolute module path on the system the test runs on.
#ifdef _WIN32
#define ABSOLUTE_MODULE "C:/p11/m.dll"
#else
// A macro and not a constant, because the tests put it between string literals, which the compiler
// joins into one URI.
#define ABSOLUTE_MODULE "/usr/lib/p11.so"
#endif

// Runs parsePkcs11Uri on whole URIs and compares the decoded fields or the exact error text. It
// also checks the steps on either side: isPkcs11Uri and isMisquotedPkcs11Uri, which tell a URI
// from a file name or a quoting slip, and describeToken and describeObject, which turn a parsed
// URI back into text. Good URIs show that an absent attribute differs from an empty one; bad ones
// show that an error names the attribute and keeps the secret out.
TEST(Pkcs11Uri, OnlyValuesThatBeginWithTheSchemeAreUris) {
  EXPECT_TRUE(isPkcs11Uri("pkcs11:"));
  EXPECT_TRUE(isPkcs11Uri("pkcs11:token=a"));
  // Schemes are case-insensitive (RFC 3986): another case is no file name.
  EXPECT_TRUE(isPkcs11Uri("PKCS11:token=a"));
  EXPECT_TRUE(isPkcs11Uri("Pkcs11:"));
  // A leading "./" is how a file whose name begins like the scheme can still be given.
  EXPECT_FALSE(isPkcs11Uri("./pkcs11:token=a"));
  EXPECT_FALSE(isPkcs11Uri("private.pem"));
  // Shorter than the scheme, so a comparison must not run past the end.
  EXPECT_FALSE(isPkcs11Uri("pkcs1"));
  // Blanks, a quote or both before the scheme, in any case, are the marks of a quoting slip.
  for (const char* slip : {" pkcs11:token=a", "'pkcs11:token=a'", "\"PKCS11:x", "\t 'pkcs11:"})
    EXPECT_TRUE(isMisquotedPkcs11Uri(slip)) << slip;
  // Neither a correct URI nor a blank before an ordinary file name is a slip. The lone quote and
  // the empty string end before any scheme could begin.
  for (const char* fine : {"pkcs11:token=a", "./pkcs11:a", " key.pem", "'", ""})
    EXPECT_FALSE(isMisquotedPkcs11Uri(fine)) << fine;
  // The case of the scheme matters no more to the parser than to the test for a URI.
  auto upper = parsePkcs11Uri("PKCS11:object=a");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->object, "a");
}

// The escaped ";", "?" and "&" must come out as part of the values, so the URI has to be split at
// its separators before the escapes are decoded; the other way round, "rel%3Bease" would break in
// two.
TEST(Pkcs11Uri, EveryAttributeDecoded) {
  auto uri = parsePkcs11Uri(
      "pkcs11:token=My%20token;manufacturer=SoftHSM%20project;serial=5e1f;model=SoftHSM%20v2;"
      "slot-id=1436299644;object=rel%3Bease%3F;id=%01%fF%00;type=private"
      "?module-path=" ABSOLUTE_MODULE "&pin-value=12%2634");
  ASSERT_TRUE(uri) << uri.error().message;
  EXPECT_EQ(uri->token, "My token");
  EXPECT_EQ(uri->manufacturer, "SoftHSM project");
  EXPECT_EQ(uri->serial, "5e1f");
  EXPECT_EQ(uri->model, "SoftHSM v2");
  EXPECT_EQ(uri->slotId, 1436299644u);
  EXPECT_EQ(uri->object, "rel;ease?");
  // The id is raw bytes: hex digits of either case are taken, and the zero byte at the end is
  // kept.
  EXPECT_EQ(uri->id, (std::vector<std::uint8_t>{0x01, 0xFF, 0x00}));
  EXPECT_EQ(uri->type, "private");
  EXPECT_EQ(uri->modulePath, ABSOLUTE_MODULE);
  ASSERT_TRUE(uri->pinValue);
  EXPECT_EQ(std::string(uri->pinValue->begin(), uri->pinValue->end()), "12&34");
}

TEST(Pkcs11Uri, EmptyPathAndEmptyValues) {
  auto all = parsePkcs11Uri("pkcs11:");
  ASSERT_TRUE(all);
  // Nothing given leaves the fields unset, so they put no condition on the token or key.
  EXPECT_FALSE(all->token || all->object || all->id || all->modulePath);
  auto empty = parsePkcs11Uri("pkcs11:object=;id=?pin-value=");
  ASSERT_TRUE(empty) << empty.error().message;
  // A name with nothing after "=" sets the field to an empty value, which is a different thing
  // from leaving it unset.
  EXPECT_EQ(empty->object, "");
  EXPECT_EQ(empty->id, std::vector<std::uint8_t>{});
  EXPECT_TRUE(empty->pinValue && empty->pinValue->empty());
}

TEST(Pkcs11Uri, PinSourceFileForms) {
  // RFC 8089: no authority, an empty one, or localhost in any case.
  for (const char* form : {"file:/run/pin", "file:///run/pin", "file://localhost/run/pin",
                           "FILE://LocalHost/run/pin", "File:/run/pin"}) {
    // All five forms must come down to the same plain path, with scheme and host removed.
    auto uri = parsePkcs11Uri(std::string("pkcs11:?pin-source=") + form);
    ASSERT_TRUE(uri) << form << ": " << uri.error().message;
    EXPECT_EQ(uri->pinFile, "/run/pin") << form;
  }
#ifdef _WIN32
  // The slash before the drive letter belongs to the URI's syntax and is not part of the Windows
  // path.
  auto drive = parsePkcs11Uri("pkcs11:?pin-source=file:///C:/ci/pin");
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->pinFile, "C:/ci/pin");
#endif
  auto other = parsePkcs11Uri("pkcs11:object=k?module-name=softhsm2");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->moduleName, "softhsm2");
}

// Messages are compared whole, so a change of wording in the parser has to be made here too. An
// attribute is known only in its own part: "token" is refused in the query and "module-path" in
// the path. An unknown name is quoted with control characters escaped, so the raw byte 0x1b
// appears as the text \x1b. The slot number of twenty nines is above the largest 64-bit value,
// 18446744073709551615, and gets the same error as a non-number. A host must match in full, so
// "localhostfoo" counts as another host.
TEST(Pkcs11Uri, MalformedUrisNameTheAttributeAndNeverTheValue) {
  struct Case {
    const char* uri;
    const char* message;
  } cases[] = {
      {"pkcs11:object=%4", "pkcs11 URI: bad percent-encoding in attribute \"object\""},
      {"pkcs11:object=%g1", "pkcs11 URI: bad percent-encoding in attribute \"object\""},
      {"pkcs11:?pin-value=s3cr3t%", "pkcs11 URI: bad percent-encoding in attribute \"pin-value\""},
      {"pkcs11:id=%0", "pkcs11 URI: bad percent-encoding in attribute \"id\""},
      {"pkcs11:tokn=a", "pkcs11 URI: unknown path attribute \"tokn\""},
      {"pkcs11:x-vendor=a", "pkcs11 URI: unknown path attribute \"x-vendor\""},
      {"pkcs11:a\x1b[2J=1", "pkcs11 URI: unknown path attribute \"a\\x1b[2J\""},
      {"pkcs11:?token=a", "pkcs11 URI: unknown query attribute \"token\""},
      {"pkcs11:module-path=/x.so", "pkcs11 URI: unknown path attribute \"module-path\""},
      {"pkcs11:token=a;token=a", "pkcs11 URI: attribute \"token\" given twice"},
      {"pkcs11:?pin-value=1&pin-value=1", "pkcs11 URI: attribute \"pin-value\" given twice"},
      {"pkcs11:token", "pkcs11 URI: a path attribute has no \"=\""},
      {"pkcs11:token=a;", "pkcs11 URI: a path attribute is empty"},
      {"pkcs11:?pin-values3cr3t", "pkcs11 URI: a query attribute has no \"=\""},
      {"pkcs11:?pin-value=1&", "pkcs11 URI: a query attribute is empty"},
      // "&" typed for "?": the PIN would be in the object's value.
      {"pkcs11:object=k&pin-value=s3cr3t",
       "pkcs11 URI: \"&\" in the path; the query begins with \"?\" (a \"&\" in a value is "
       "written %26)"},
      {"pkcs11:?pin-source=file:/run/pin&pin-value=s3cr3t",
       "pkcs11 URI: give one of pin-source and pin-value, not both"},
      {"pkcs11:?module-path=" ABSOLUTE_MODULE "&module-name=m",
       "pkcs11 URI: give one of module-path and module-name, not both"},
      {"pkcs11:?module-path=libvendor-pkcs11.so",
       "pkcs11 URI: attribute \"module-path\" is not an absolute path"},
      {"pkcs11:?module-path=./m.so",
       "pkcs11 URI: attribute \"module-path\" is not an absolute path"},
      {"pkcs11:?module-path=/m%00.so",
       "pkcs11 URI: attribute \"module-path\" holds a control character"},
      {"pkcs11:?module-path=/%1b]0;title%07",
       "pkcs11 URI: attribute \"module-path\" holds a control character"},
      {"pkcs11:?module-name=soft%00hsm",
       "pkcs11 URI: attribute \"module-name\" holds a control character"},
      {"pkcs11:?pin-source=file:/run/p%0ain",
       "pkcs11 URI: attribute \"pin-source\" holds a control character"},
      {"pkcs11:?module-path=" ABSOLUTE_MODULE "?pin-value=s3cr3t",
       "pkcs11 URI: attribute \"module-path\" holds \"?\"; the query's attributes are joined by "
       "\"&\" (a \"?\" in a value is written %3F)"},
      {"pkcs11:?pin-source=file:/run/pin?pin-value=s3cr3t",
       "pkcs11 URI: attribute \"pin-source\" holds \"?\"; the query's attributes are joined by "
       "\"&\" (a \"?\" in a value is written %3F)"},
      {"pkcs11:?pin-source=file:/run/p%00in",
       "pkcs11 URI: attribute \"pin-source\" holds a control character"},
      {"pkcs11:slot-id=x1", "pkcs11 URI: attribute \"slot-id\" is not a decimal number"},
      {"pkcs11:slot-id=-1", "pkcs11 URI: attribute \"slot-id\" is not a decimal number"},
      {"pkcs11:slot-id=+1", "pkcs11 URI: attribute \"slot-id\" is not a decimal number"},
      {"pkcs11:slot-id=", "pkcs11 URI: attribute \"slot-id\" is not a decimal number"},
      {"pkcs11:slot-id=99999999999999999999",
       "pkcs11 URI: attribute \"slot-id\" is not a decimal number"},
      {"pkcs11:type=secret",
       "pkcs11 URI: attribute \"type\" is not one of private, public, cert, secret-key, data"},
      {"pkcs11:?pin-source=/run/pin", "pkcs11 URI: attribute \"pin-source\" is not a file: URI"},
      {"pkcs11:?pin-source=file://host/pin",
       "pkcs11 URI: attribute \"pin-source\" names a file on another host"},
      {"pkcs11:?pin-source=file:", "pkcs11 URI: attribute \"pin-source\" names no file"},
      {"pkcs11:?pin-source=file://localhost", "pkcs11 URI: attribute \"pin-source\" names no file"},
      {"pkcs11:?pin-source=file://localhostfoo/x",
       "pkcs11 URI: attribute \"pin-source\" names a file on another host"},
      {"pkcs11:?pin-source=file:pin.txt",
       "pkcs11 URI: attribute \"pin-source\" names a relative path"},
      {"pkcs11:?pin-source=file:x/pin.txt",
       "pkcs11 URI: attribute \"pin-source\" names a relative path"},
  };
  for (const auto& c : cases) {
    auto uri = parsePkcs11Uri(c.uri);
    ASSERT_FALSE(uri) << c.uri;
    EXPECT_EQ(uri.error().message, c.message) << c.uri;
    // The marker stands in the cases as a PIN, also where a wrong separator puts it inside another
    // attribute's value; it must be missing from the message there too.
    EXPECT_EQ(uri.error().message.find("s3cr3t"), std::string::npos);
  }
}

TEST(Pkcs11Uri, ModulePathIsAbsoluteOnTheSystemItRunsOn) {
#ifdef _WIN32
  // A drive letter with a slash of either kind, or a server and share, makes a path absolute.
  const char* absolute[] = {"C:\\p11\\m.dll", "c:/m.dll", "\\\\server\\share\\m.dll"};
  // "C:m.dll" depends on the current folder of drive C and "\m.dll" on the current drive, so both
  // count as relative. Three leading backslashes leave the server's name empty.
  const char* relative[] = {"m.dll", "C:m.dll", "\\m.dll", "/m.dll", ".\\m.dll", "\\\\\\m.dll"};
#else
  const char* absolute[] = {"/usr/lib/m.so", "/m.so"};
  // Outside Windows a drive letter is just the start of a relative name.
  const char* relative[] = {"m.so", "./m.so", "lib/m.so", "C:/m.so"};
#endif
  for (const char* path : absolute) {
    auto uri = parsePkcs11Uri(std::string("pkcs11:?module-path=") + path);
    ASSERT_TRUE(uri) << path << ": " << uri.error().message;
    // The path is kept as written, with neither slashes nor case changed.
    EXPECT_EQ(uri->modulePath, path);
  }
  for (const char* path : relative) {
    auto uri = parsePkcs11Uri(std::string("pkcs11:?module-path=") + path);
    ASSERT_FALSE(uri) << path;
    EXPECT_EQ(uri.error().message, "pkcs11 URI: attribute \"module-path\" is not an absolute path");
  }
}

// The descriptions leave out the PIN and the module, so they can be shown to a user.
TEST(Pkcs11Uri, DescriptionsAreUrisOfTheChoosingAttributes) {
  auto uri = parsePkcs11Uri(
      "pkcs11:token=My%20token;slot-id=3;object=a/b;id=%01%ab?pin-value=123456&module-name=m");
  ASSERT_TRUE(uri);
  EXPECT_EQ(describeToken(*uri), "token=My%20token;slot-id=3");
  // Text is encoded again on the way out: the plain "/" of the input becomes %2F, and %ab is
  // written with capital digits as %AB.
  EXPECT_EQ(describeObject(*uri), "object=a%2Fb;id=%01%AB");
  // With no attribute that chooses an object, the description is empty and does not mention the
  // PIN.
  EXPECT_EQ(describeObject(*parsePkcs11Uri("pkcs11:?pin-value=123456")), "");
}

}  // namespace
}  // namespace qm::token
