// SPDX-License-Identifier: ISC
// Signatures cross-checked with the openssl command in both directions, on
// every curve, with the RFC 6979 key pairs written as DER by hand.
#include <gtest/gtest.h>

#include <string>

#include "crypto/crypto.h"
#include "keys/der.h"
#include "keys/signature_text.h"
#include "crypto_rfc6979_vectors.h"
#include "crypto_test_support.h"
#include "support/program.h"

namespace qm::crypto {
namespace {

using test::fixedBytes;
using test::hexBytes;

// Object identifier contents of each named curve.
Bytes curveOid(Curve curve) {
  // Contents only: the caller's Writer::add supplies the tag and the length, so P-256 goes out as
  // 06 08 2A 86 and so on. P-256 sits under another arc than the other three, hence eight bytes
  // against five.
  switch (curve) {
    case Curve::p224: return {0x2B, 0x81, 0x04, 0x00, 0x21};
    case Curve::p256: return {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    case Curve::p384: return {0x2B, 0x81, 0x04, 0x00, 0x22};
    case Curve::p521: return {0x2B, 0x81, 0x04, 0x00, 0x23};
  }
  return {};
}

// Uncompressed form: 0x04, then x, then y. Nothing is padded here, so both coordinates must come
// at the curve's full width, as fixedBytes gives them; a dropped leading zero would move the
// border between x and y. On P-256 the result has 1 + 32 + 32 = 65 bytes.
Bytes encodedPoint(const Point& q) {
  Bytes out{0x04};
  out.insert(out.end(), q.x.begin(), q.x.end());
  out.insert(out.end(), q.y.begin(), q.y.end());
  return out;
}

std::string asText(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// ECPrivateKey (SEC 1), which openssl reads as DER.
std::string privateKeyDer(Curve curve, const Bytes& d, const Point& q) {
  keys::der::Writer oid, point, key, outer;
  oid.add(keys::der::tag::objectIdentifier, curveOid(curve));
  point.addBitString(encodedPoint(q));
  key.addSmallInteger(1);
  // The octet string has a fixed width per curve, so d must arrive with its leading zeros.
  key.add(keys::der::tag::octetString, d);
  // The curve has to be named inside the key, since no outer structure around it tells openssl
  // which one it is. SEC 1 puts [0] before [1].
  key.add(keys::der::tag::explicit0, oid);
  key.add(keys::der::tag::explicit1, point);
  outer.add(keys::der::tag::sequence, key);
  return asText(outer.bytes());
}

// SubjectPublicKeyInfo with id-ecPublicKey and the named curve.
std::string publicKeyDer(Curve curve, const Point& q) {
  keys::der::Writer algorithm, info, outer;
  algorithm.add(keys::der::tag::objectIdentifier, Bytes{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01});
  algorithm.add(keys::der::tag::objectIdentifier, curveOid(curve));
  info.add(keys::der::tag::sequence, algorithm);
  info.addBitString(encodedPoint(q));
  outer.add(keys::der::tag::sequence, info);
  return asText(outer.bytes());
}

// DER integers are signed: a magnitude of 80 becomes 00 80 so that it stays positive, 7F is left
// alone, and an empty one becomes the single byte 00. Leading zeros are not removed, so the
// magnitude must already be in its shortest form.
Bytes derInteger(const Bytes& magnitude) {
  Bytes content;
  if (magnitude.empty() || magnitude.front() >= 0x80) content.push_back(0);
  content.insert(content.end(), magnitude.begin(), magnitude.end());
  return content;
}

std::string signatureDer(const Signature& sig) {
  keys::der::Writer pair, outer;
  pair.add(keys::der::tag::integer, derInteger(sig.r));
  pair.add(keys::der::tag::integer, derInteger(sig.s));
  outer.add(keys::der::tag::sequence, pair);
  return asText(outer.bytes());
}

// The reverse of signatureDer. A function that returns a value cannot use ASSERT_TRUE, so each
// failure is recorded with EXPECT_TRUE and an empty signature is returned before a missing result
// is dereferenced. The halves are copied out and do not depend on der afterwards.
Signature fromSignatureDer(const std::string& der) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(der.data()), der.size());
  auto outer = keys::der::Reader::over(bytes);
  auto pair = outer.readConstructed(keys::der::tag::sequence, "the signature");
  EXPECT_TRUE(pair);
  if (!pair) return {};
  auto r = pair->readInteger("r");
  auto s = pair->readInteger("s");
  EXPECT_TRUE(r && s);
  if (!r || !s) return {};
  return {Bytes(r->unsignedBytes().begin(), r->unsignedBytes().end()),
          Bytes(s->unsignedBytes().begin(), s->unsignedBytes().end())};
}

class OpensslPeer : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so a machine without openssl reports skipped
  // tests, not failures.
  void SetUp() override {
    if (test::runCommand({"openssl", "version"}).status != 0)
      GTEST_SKIP() << "openssl is not installed";
  }
  test::TempDir dir;
  const std::string message = "a file to sign\n";
};

TEST_F(OpensslPeer, VerifiesOurSignatures) {
  test::writeFile(dir / "message", message);
  test::writeFile(dir / "tampered", message + "!");
  for (const auto& key : test::kRfc6979Keys) {
    SCOPED_TRACE(key.name);
    const std::size_t size = curveSize(key.curve);
    const Point q{fixedBytes(key.qx, size), fixedBytes(key.qy, size)};
    test::writeFile(dir / "public.der", publicKeyDer(key.curve, q));
    // Our side signs a digest computed here, while openssl hashes the file itself; they agree only
    // if the file holds exactly the bytes of message.
    auto sig = sign(key.curve, test::secret(key.d), test::digestOf(message));
    ASSERT_TRUE(sig);
    test::writeFile(dir / "sig.der", signatureDer(*sig));
    for (const char* file : {"message", "tampered"}) {
      const auto outcome = test::runCommand({"openssl", "dgst", "-sha256", "-keyform", "DER",
                                             "-verify", (dir / "public.der").string(), "-signature",
                                             (dir / "sig.der").string(), (dir / file).string()});
      const bool good = std::string(file) == "message";
      EXPECT_EQ(outcome.status == 0, good) << file << ": " << outcome.out << outcome.err;
      // An unreadable key or file also ends with a nonzero status. The exact text shows that
      // openssl did check the signature and refused it.
      EXPECT_EQ(outcome.out, good ? "Verified OK\n" : "Verification failure\n") << file;
    }
  }
}

TEST_F(OpensslPeer, ItsSignaturesVerifyThroughTheSignatureText) {
  test::writeFile(dir / "message", message);
  for (const auto& key : test::kRfc6979Keys) {
    SCOPED_TRACE(key.name);
    const std::size_t size = curveSize(key.curve);
    const Point q{fixedBytes(key.qx, size), fixedBytes(key.qy, size)};
    test::writeFile(dir / "private.der", privateKeyDer(key.curve, fixedBytes(key.d, size), q));
    // Several runs: openssl's nonces are random, so r and s vary in length.
    for (int i = 0; i < 4; ++i) {
      const auto outcome = test::runCommand(
          {"openssl", "dgst", "-sha256", "-keyform", "DER", "-sign", (dir / "private.der").string(),
           "-out", (dir / "sig.der").string(), (dir / "message").string()});
      // Must stop here: after a failed run sig.der could still hold the previous signature, which
      // would verify again.
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      const Signature theirs = fromSignatureDer(test::readFile(dir / "sig.der"));
      auto halves = keys::readSignatureText(keys::writeSignatureText(theirs.r, theirs.s));
      ASSERT_TRUE(halves);
      EXPECT_TRUE(verify(key.curve, q, test::digestOf(message), halves->r, halves->s));
      EXPECT_FALSE(verify(key.curve, q, test::digestOf(message + "!"), halves->r, halves->s));
    }
  }
}

}  // namespace
}  // namespace qm::crypto
