// SPDX-License-Identifier: ISC
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "keys/base64.h"
#include "keys/der_builder.h"
#include "keys/pem.h"

namespace qm::keys {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string textOf(const WipedBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(std::string(encodeBase64(bytesOf(plain))), encoded);
    auto decoded = decodeBase64(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(textOf(*decoded), plain);
  }
}

TEST(Base64, DecodingPassesOverLineEndsOnlyAndNeedsExactPadding) {
  EXPECT_EQ(textOf(decodeBase64("Zm9v\r\nYmE\n=\n").value()), "fooba");
  EXPECT_EQ(textOf(decodeBase64("Zh==").value()), "f");  // trailing bits need not be zero
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "=Zg=", "Zm9v=", "Zg==Zg==", "Zm9-", "Zm9",
                          "Zm 9v", "Zm9v\t", "Zm8=Z"}) {
    EXPECT_FALSE(decodeBase64(bad)) << bad;
  }
}

TEST(PemWriter, WritesTheStrictFormWithLinesOf64) {
  EXPECT_EQ(std::string(writePem("A", bytesOf("hello"))),
            "-----BEGIN A-----\naGVsbG8=\n-----END A-----\n");
  EXPECT_EQ(std::string(writePem("A", {})), "-----BEGIN A-----\n-----END A-----\n");
  const std::string full(48, 'x');  // exactly one line of 64
  EXPECT_EQ(
      std::string(writePem("T", bytesOf(full))),
      "-----BEGIN T-----\n" + std::string(encodeBase64(bytesOf(full))) + "\n-----END T-----\n");
  const std::string more(49, 'x');
  const std::string text(writePem("T", bytesOf(more)));
  EXPECT_EQ(text.find('\n', 18) - 18, 64u);
  EXPECT_EQ(text.substr(18 + 65), "eA==\n-----END T-----\n");
}

TEST(PemWriter, ReproducesAFileWrittenByOpenssl) {
  for (const char* name : {"p256_private.pem", "p256_public.pem", "rsa_private_pkcs1.pem"}) {
    const std::string text = test::fixture(name);
    auto block = readPem(text);
    ASSERT_TRUE(block) << name;
    EXPECT_EQ(std::string(writePem(block->type, block->bytes)), text) << name;
  }
}

struct ReadCase {
  const char* name;
  std::string text;
  std::optional<std::string> type;  // nothing: no block
  std::string bytes;
};

TEST(PemReader, FindsTheFirstAcceptableBlock) {
  const std::string body = "aGVsbG8=\n";  // "hello"
  const std::string good = "-----BEGIN A-----\n" + body + "-----END A-----\n";
  const std::string later = "-----BEGIN B-----\nd29ybGQ=\n-----END B-----\n";  // "world"
  const ReadCase cases[] = {
      {"plain", good, "A", "hello"},
      {"no line feed at the end", "-----BEGIN A-----\n" + body + "-----END A-----", "A", "hello"},
      {"text and blank lines before", "a comment\n\n" + good + "trailer", "A", "hello"},
      {"byte-order mark before BEGIN", "\xEF\xBB\xBF" + good, std::nullopt, ""},
      {"BEGIN inside a line", "x " + good, std::nullopt, ""},
      {"carriage returns", "-----BEGIN A-----\r\naGVs\r\nbG8=\r\n-----END A-----\r\n", "A",
       "hello"},
      {"blanks after the markers", "-----BEGIN A----- \t\naGVsbG8=\n-----END A-----\t \r\n", "A",
       "hello"},
      {"carriage return not before the line feed",
       "-----BEGIN A-----\naGVsbG8=\n-----END A-----\r \n", std::nullopt, ""},
      {"carriage return at the very end", "-----BEGIN A-----\naGVsbG8=\n-----END A-----\r",
       std::nullopt, ""},
      {"text after the END marker", "-----BEGIN A-----\naGVsbG8=\n-----END A-----x\n", std::nullopt,
       ""},
      {"BEGIN line without its dashes", "-----BEGIN A----\naGVsbG8=\n-----END A-----\n",
       std::nullopt, ""},
      {"END names another label", "-----BEGIN A-----\naGVsbG8=\n-----END B-----\n", std::nullopt,
       ""},
      {"END names another label, good block later",
       "-----BEGIN A-----\naGVsbG8=\n-----END B-----\n" + later, "B", "world"},
      {"END marker not at the start of a line", "-----BEGIN A-----\naGVsbG8=-----END A-----\n",
       std::nullopt, ""},
      {"empty body", "-----BEGIN A-----\n-----END A-----\n", "A", ""},
      {"empty label", "-----BEGIN -----\naGVsbG8=\n-----END -----\n", "", "hello"},
      {"label with blanks",
       "-----BEGIN EC PRIVATE KEY-----\naGVsbG8=\n-----END EC PRIVATE KEY-----", "EC PRIVATE KEY",
       "hello"},
      {"blanks and tabs in the body", "-----BEGIN A-----\n a G\tVs\nbG 8=\t\n-----END A-----\n",
       "A", "hello"},
      {"padding on the next line", "-----BEGIN A-----\naGVsbG8\n=\n-----END A-----\n", "A",
       "hello"},
      {"non-zero trailing bits", "-----BEGIN A-----\naGVsbG9=\n-----END A-----\n", "A", "hello"},
      {"lines of any length", "-----BEGIN A-----\na\nGVsb\nG8=\n-----END A-----\n", "A", "hello"},
      {"character outside Base64", "-----BEGIN A-----\naGVs*bG8=\n-----END A-----\n" + later, "B",
       "world"},
      {"missing padding", "-----BEGIN A-----\naGVsbG8\n-----END A-----\n", std::nullopt, ""},
      {"characters after the padding", "-----BEGIN A-----\naGVsbG8=aGVs\n-----END A-----\n",
       std::nullopt, ""},
      {"incomplete last group", "-----BEGIN A-----\naGVsbG\n-----END A-----\n", std::nullopt, ""},
      {"first of two good blocks wins", good + later, "A", "hello"},
      {"headers",
       "-----BEGIN A-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: X\n\naGVsbG8=\n-----END A-----\n", "A",
       "hello"},
      {"headers directly before END", "-----BEGIN A-----\nK: v\n-----END A-----\n", std::nullopt,
       ""},
      {"content ends in the headers", "-----BEGIN A-----\nK: v\n", std::nullopt, ""},
      {"content ends after BEGIN", "-----BEGIN A-----\n", std::nullopt, ""},
      // The search goes on after the skipped candidate's BEGIN line, so a block
      // that begins inside it is found.
      {"block inside a skipped candidate", "-----BEGIN A-----\n" + later, "B", "world"},
      {"nothing", "", std::nullopt, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto block = readPem(c.text);
    ASSERT_EQ(block.has_value(), c.type.has_value());
    if (!block) continue;
    EXPECT_EQ(block->type, *c.type);
    EXPECT_EQ(textOf(block->bytes), c.bytes);
  }
}

TEST(PemReader, KeepsHeaderNamesAndValuesTrimmed) {
  auto block = readPem(
      "-----BEGIN A-----\n Proc-Type : 4,ENCRYPTED \nDEK-Info:a:b\n\naGVsbG8=\n"
      "-----END A-----\n");
  ASSERT_TRUE(block);
  const std::vector<std::pair<std::string, std::string>> expected = {{"Proc-Type", "4,ENCRYPTED"},
                                                                     {"DEK-Info", "a:b"}};
  EXPECT_EQ(block->headers, expected);
}

// Rewraps the fixture's Base64 body, which must read back as the same bytes.
TEST(PemReader, ReadsTheSameKeyWhateverTheLineLayout) {
  const std::string strict = test::fixture("p256_public.pem");
  const auto reference = readPem(strict).value().bytes;
  const std::string base64(encodeBase64(reference));
  auto wrapped = [&](std::size_t width, const std::string& eol, const std::string& pad) {
    std::string text = "-----BEGIN PUBLIC KEY-----" + eol;
    for (std::size_t at = 0; at < base64.size(); at += width) {
      text += pad + base64.substr(at, width) + pad + eol;
    }
    return text + "-----END PUBLIC KEY-----" + eol;
  };
  for (const std::string& text : {wrapped(64, "\r\n", ""), wrapped(76, "\n", ""),
                                  wrapped(20, "\n", ""), wrapped(64, "\n", " \t ")}) {
    auto block = readPem(text);
    ASSERT_TRUE(block) << text;
    EXPECT_TRUE(block->bytes == reference) << text;
  }
}

}  // namespace
}  // namespace qm::keys
