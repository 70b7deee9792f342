// SPDX-License-Identifier: ISC
// `sign` and `verify` end to end: round trips, the order of checks, peers.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/key_fixtures.h"
#include "support/program.h"

namespace fs = std::filesystem;
using namespace qm::test;

namespace {

// Drives the sign and verify commands on real files and compares exit status, output and error
// line with what is expected. A signature travels as text, two hex halves around a colon, from
// sign's first output line into verify's -s argument. Bad signatures are a verdict on standard
// output with status 0, while unusable input is a failure with status 1 and one dated error line,
// which expectFailure checks. The last test converts between this text and DER so that openssl can
// judge our signatures and we can judge those of openssl.
const std::regex signatureText("^[0-9a-f]+:[0-9a-f]+$");

class SignVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    opensslKeyPair(dir.path(), "prime256v1", "p256");
    writeFile(dir / "data.txt", "release 1.0\n");
  }
  Outcome run(const std::vector<std::string>& args) {
    return runProgram(args, {.cwd = dir.path()});
  }
  // Uses EXPECT because the fatal ASSERT macros need a function that returns void. After a failed
  // run the caller therefore goes on with whatever the first line was, and its own checks fail as
  // well.
  std::string sign(const std::string& key, const std::string& file) {
    const auto out = run({"sign", "-k", key, file});
    EXPECT_EQ(out.status, 0) << out.err;
    return firstLine(out.out);
  }
  TempDir dir;
};

TEST_F(SignVerify, RoundTripsOnEveryCurve) {
  for (const auto& curve : allCurves) {
    SCOPED_TRACE(curve.label);
    opensslKeyPair(dir.path(), curve.openssl, curve.label);
    const auto key = std::string(curve.label) + ".key";
    const auto pub = std::string(curve.label) + ".pub";
    const auto first = run({"sign", "--key", key, "data.txt"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    const auto sig = firstLine(first.out);
    // Pins the output to one line with nothing after it.
    EXPECT_EQ(first.out, sig + "\n");
    EXPECT_TRUE(std::regex_match(sig, signatureText)) << sig;
    const auto second = sign(key, "data.txt");
    EXPECT_NE(sig, second) << "nonces must be fresh";
    // Both texts must verify although they differ: the nonce changes the signature, not its
    // validity.
    for (const auto& s : {sig, second}) {
      const auto verdict = run({"verify", "-k", pub, "-s", s, "data.txt"});
      EXPECT_EQ(verdict.status, 0);
      EXPECT_EQ(verdict.out, "The signature is valid\n");
      EXPECT_EQ(verdict.err, "");
    }
    // One changed digit in the data gives the other verdict, still with status 0, so a script has
    // to read the text and not the exit status.
    writeFile(dir / "changed.txt", "release 1.1\n");
    const auto changed = run({"verify", "-k", pub, "-s", sig, "changed.txt"});
    EXPECT_EQ(changed.status, 0);
    EXPECT_EQ(changed.out, "Invalid signature\n");
  }
}

TEST_F(SignVerify, SignatureTextIsReadLeniently) {
  const auto sig = sign("p256.key", "data.txt");
  const auto colon = sig.find(':');
  std::string upper = sig;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Zeros go in as whole pairs, so ab:cd becomes 0000ab:00cd and each half keeps an even length. A
  // single zero would run into the odd length error instead of testing the value.
  const std::string padded = "0000" + sig.substr(0, colon) + ":00" + sig.substr(colon + 1);
  const std::string swapped = sig.substr(colon + 1) + ":" + sig.substr(0, colon);
  // A lone colon has two empty halves and still counts as well formed, so it earns a verdict and
  // not a format error. Sixty-four f digits make 2^256 - 1, which is above the order of P-256 and
  // so out of range for either half.
  const struct {
    std::string text, verdict;
  } cases[] = {
      {upper, "The signature is valid\n"},
      {padded, "The signature is valid\n"},
      {swapped, "Invalid signature\n"},
      {":", "Invalid signature\n"},
      {std::string(64, 'f') + ":" + std::string(64, 'f'), "Invalid signature\n"},
      // As long as one argument may be on Linux (128 KiB); longer halves are
      // covered in-process.
      {std::string(65000, '1') + ":" + std::string(65000, '2'), "Invalid signature\n"},
  };
  for (const auto& c : cases) {
    const auto out = run({"verify", "-k", "p256.pub", "-s", c.text, "data.txt"});
    // Only the first 80 characters are shown on failure, since the longest case has 130001.
    EXPECT_EQ(out.status, 0) << c.text.substr(0, 80);
    EXPECT_EQ(out.out, c.verdict) << c.text.substr(0, 80);
  }
}

TEST_F(SignVerify, AnEmptyFileIsSignedLikeAnyOther) {
  writeFile(dir / "empty", "");
  const auto sig = sign("p256.key", "empty");
  EXPECT_EQ(run({"verify", "-k", "p256.pub", "-s", sig, "empty"}).out, "The signature is valid\n");
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;  // exact, or a prefix when it ends with "..."
};

// A message ending in three dots is cut by those three characters and compared as a prefix, so
// "asn1: structure error: ..." leaves the detail after the colon open. Other messages must match
// in full.
void expectFailure(const Outcome& out, const FailureCase& c) {
  EXPECT_EQ(out.status, 1) << c.name;
  EXPECT_EQ(out.out, "") << c.name;
  const auto message = failureMessage(out.err);
  if (c.message.ends_with("...")) {
    EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3)))
        << c.name << ": " << message;
  } else {
    EXPECT_EQ(message, c.message) << c.name;
  }
  // Matches the whole error output, so exactly one line with date and time is allowed. A newline
  // from the user's input that reached the message raw would break the match.
  EXPECT_TRUE(
      std::regex_match(out.err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [^\n]*\n)")))
      << c.name << ": " << out.err;
}

TEST_F(SignVerify, ChecksRunInOrder) {
  // The public block stands first and the private key second, which shows that sign does not skip
  // ahead to a block it could use.
  writeFile(dir / "both.pem", readFile(dir / "p256.pub") + readFile(dir / "p256.key"));
  writeFile(dir / "nothing.pem", "no armour here\n");
  opensslKeyPair(dir.path(), "prime256v1", "other");
  const auto sig = sign("p256.key", "data.txt");
  // Many rows carry two mistakes, and the message tells which check came first. For sign the key
  // comes before the data file; for verify the data file comes before the signature text. Within
  // the text the colons are counted first, then the halves are decoded from the left: 0x12:zz
  // complains about the x, not the z. The half made of 1 and a newline has an even length, so it
  // gets as far as the bad byte.
  const FailureCase cases[] = {
      {"missing key before missing file",
       {"sign", "-k", "absent.pem", "absent.txt"},
       "open absent.pem: no such file or directory"},
      {"default key missing", {"sign", "data.txt"}, "open private.pem: no such file or directory"},
      {"no positional argument", {"sign", "-k", "p256.key"}, "file not found: "},
      {"missing file", {"sign", "-k", "p256.key", "absent.txt"}, "file not found: absent.txt"},
      {"public block first",
       {"sign", "-k", "both.pem", "data.txt"},
       "x509: failed to parse EC private key: asn1: structure error: ..."},
      {"no PEM block",
       {"sign", "-k", "nothing.pem", "data.txt"},
       "nothing.pem: no PEM block found..."},
      {"private key given to verify",
       {"verify", "-k", "p256.key", "-s", sig, "data.txt"},
       "asn1: structure error: ..."},
      {"verify missing file before bad text",
       {"verify", "-k", "p256.pub", "-s", "nonsense", "absent.txt"},
       "file not found: absent.txt"},
      {"verify no positional argument",
       {"verify", "-k", "p256.pub", "-s", sig},
       "file not found: "},
      {"no colon",
       {"verify", "-k", "p256.pub", "-s", "abcd", "data.txt"},
       "signature format invalid"},
      {"two colons",
       {"verify", "-k", "p256.pub", "-s", "ab:cd:ef", "data.txt"},
       "signature format invalid"},
      {"empty text",
       {"verify", "-k", "p256.pub", "-s", "", "data.txt"},
       "signature format invalid"},
      {"bad digit first",
       {"verify", "-k", "p256.pub", "-s", "0x12:zz", "data.txt"},
       "hex: invalid byte: U+0078 'x'"},
      {"odd length",
       {"verify", "-k", "p256.pub", "-s", "abc:12", "data.txt"},
       "hex: odd length hex string"},
      {"second half bad",
       {"verify", "-k", "p256.pub", "-s", "12:1\n", "data.txt"},
       "hex: invalid byte: U+000A"},
  };
  for (const auto& c : cases) expectFailure(run(c.args), c);
}

TEST_F(SignVerify, OtherKindsOfPublicKeyAreRefused) {
  for (const char* algorithm : {"RSA", "ED25519"}) {
    const auto key = std::string(algorithm) + ".key";
    const auto pub = std::string(algorithm) + ".pub";
    ASSERT_EQ(
        runCommand({"openssl", "genpkey", "-algorithm", algorithm, "-out", (dir / key).string()})
            .status,
        0);
    ASSERT_EQ(runCommand({"openssl", "pkey", "-in", (dir / key).string(), "-pubout", "-out",
                          (dir / pub).string()})
                  .status,
              0);
    // The signature 01:01 is well formed, so the kind of key is the only thing left to refuse. The
    // argument list stays empty because expectFailure does not read it.
    expectFailure(run({"verify", "-k", pub, "-s", "01:01", "data.txt"}),
                  {algorithm, {}, "not ecdsa public key"});
  }
}

TEST_F(SignVerify, OversizedKeyFilesAreRefusedWithoutExhaustingMemory) {
  writeFile(dir / "huge.pem", std::string(10 * 1024 * 1024, 'A'));
  // The first file is ten times the limit of 1048576 bytes. The device has no end and no useful
  // size to ask for, so the limit has to hold while reading; a check of the file size alone would
  // let it through.
  for (const std::string key : {"huge.pem", "/dev/zero"}) {
    const FailureCase cases[] = {
        {"sign",
         {"sign", "-k", key, "data.txt"},
         "read " + key + ": file is larger than 1048576 bytes"},
        {"verify",
         {"verify", "-k", key, "-s", "01:01", "data.txt"},
         "read " + key + ": file is larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(key);
      expectFailure(run(c.args), c);
    }
  }
}

// Interop with the openssl command both ways. openssl speaks DER signatures;
// the conversion to and from r:s is done here with openssl's own asn1 tools.
std::string derFromText(const TempDir& dir, const std::string& sig) {
  // Each half becomes an INTEGER line in an openssl configuration, and openssl works out lengths
  // and sign bytes. For example 0a:ff becomes 30 07 02 01 0a 02 02 00 ff, with a zero byte before
  // ff to keep it positive. The result is the path of the DER file, not its content.
  const auto colon = sig.find(':');
  writeFile(dir / "sig.cnf", "asn1=SEQUENCE:sig\n[sig]\nr=INTEGER:0x" + sig.substr(0, colon) +
                                 "\ns=INTEGER:0x" + sig.substr(colon + 1) + "\n");
  const auto made = runCommand({"openssl", "asn1parse", "-genconf", (dir / "sig.cnf").string(),
                                "-out", (dir / "sig.der").string(), "-noout"});
  EXPECT_EQ(made.status, 0) << made.err;
  return (dir / "sig.der").string();
}

std::string textFromDer(const std::string& derPath) {
  const auto parsed = runCommand({"openssl", "asn1parse", "-inform", "DER", "-in", derPath});
  std::vector<std::string> integers;
  // asn1parse prints each integer as hex after a colon, and group 1 takes the digits. They are
  // upper case, which verify accepts.
  const std::regex integer(R"(INTEGER\s*:([0-9A-Fa-f]+))");
  for (std::sregex_iterator it(parsed.out.begin(), parsed.out.end(), integer), end; it != end; ++it)
    integers.push_back((*it)[1]);
  EXPECT_EQ(integers.size(), 2u) << parsed.out;
  // Anything but two integers gives an empty text, which verify refuses as a bad format, so the
  // caller's test fails too.
  return integers.size() == 2 ? integers[0] + ":" + integers[1] : "";
}

TEST_F(SignVerify, OpensslChecksOurSignaturesAndWeCheckTheirs) {
  for (const auto& curve : allCurves) {
    SCOPED_TRACE(curve.label);
    opensslKeyPair(dir.path(), curve.openssl, curve.label);
    // Full paths, because the openssl commands are not given the temporary folder as working
    // directory.
    const auto key = (dir / (std::string(curve.label) + ".key")).string();
    const auto pub = (dir / (std::string(curve.label) + ".pub")).string();
    const auto data = (dir / "data.txt").string();

    const auto ours = derFromText(dir, sign(key, "data.txt"));
    // openssl is told SHA-256 for every curve, so the digest does not grow with the key size; both
    // directions depend on that.
    const auto checked =
        runCommand({"openssl", "dgst", "-sha256", "-verify", pub, "-signature", ours, data});
    EXPECT_EQ(checked.out, "Verified OK\n") << checked.err;

    const auto theirs = (dir / "theirs.der").string();
    ASSERT_EQ(runCommand({"openssl", "dgst", "-sha256", "-sign", key, "-out", theirs, data}).status,
              0);
    const auto verdict = run({"verify", "-k", pub, "-s", textFromDer(theirs), "data.txt"});
    EXPECT_EQ(verdict.out, "The signature is valid\n");
  }
}

}  // namespace
