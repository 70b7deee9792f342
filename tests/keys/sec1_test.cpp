// SPDX-License-Identifier: ISC
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "crypto_rfc6979_vectors.h"
#include "keys/der_builder.h"
#include "keys/pem.h"
#include "keys/sec1.h"

namespace qm::keys {
namespace {

using namespace test;
// The P-256 order n and base point G.
constexpr std::string_view kN = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";
constexpr std::string_view kGx = "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296";
constexpr std::string_view kGy = "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5";

Bytes curveField(std::string_view oidHex) { return tlv(0xA0, oid(oidHex)); }
Bytes pointField(std::string_view x, std::string_view y) {
  return tlv(0xA1, test::bits(cat({{0x04}, hex(x), hex(y)})));
}

// An ECPrivateKey with version 1, the P-256 parameters and the fixture's point
// unless the case says otherwise.
Bytes ecKey(const Bytes& d, const Bytes& version = integer("01"),
            const Bytes& curve = curveField(test::kOidP256),
            const Bytes& point = pointField(kQx, kQy)) {
  return seq({version, test::octets(d), curve, point});
}

struct ReadCase {
  const char* name;
  Bytes der;
  std::string expected;  // "" when the key is read; else the message or its beginning
  std::string_view qx = kQx, qy = kQy;
};

TEST(Sec1Reader, ReadsKeysAndRefusesWhatIsNotOneWithItsMessage) {
  const Bytes d = hex(kD);
  const Bytes fixture = test::pemBytes("p256_private.pem");
  const ReadCase cases[] = {
      {"openssl's key", fixture, ""},
      {"hand-built key", ecKey(d), ""},
      {"one byte after the structure", cat({ecKey(d), {0x00}}), ""},
      {"further elements inside the structure",
       seq({integer("01"), test::octets(d), curveField(test::kOidP256), pointField(kQx, kQy),
            integer("05")}),
       ""},
      {"no public key", seq({integer("01"), test::octets(d), curveField(test::kOidP256)}), ""},
      {"public key of another key",
       ecKey(d, integer("01"), curveField(test::kOidP256), pointField(kGx, kGy)), ""},
      {"33 bytes with a leading zero", ecKey(cat({{0x00}, d})), ""},
      {"short scalar", ecKey(hex("01")), "", kGx, kGy},
      {"n - 1", ecKey(hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632550")), "",
       kGx, "B01CBD1C01E58065711814B583F061E9D431CCA994CEA1313449BF97C840AE0A"},
      {"version 0", ecKey(d, integer("00")), "x509: unknown EC private key version 0"},
      {"version 2", ecKey(d, integer("02")), "x509: unknown EC private key version 2"},
      {"version -1", ecKey(d, integer("FF")), "x509: unknown EC private key version -1"},
      {"version beyond 64 bits", ecKey(d, integer("01 00 00 00 00 00 00 00 00")),
       "x509: failed to parse EC private key: asn1: structure error: integer too large: the "
       "version at offset 2 has 9 content bytes; it must fit in 64 bits"},
      {"no curve", seq({integer("01"), test::octets(d), pointField(kQx, kQy)}),
       "x509: unknown elliptic curve"},
      {"unknown curve (secp256k1)", ecKey(d, integer("01"), curveField("2B 81 04 00 0A")),
       "x509: unknown elliptic curve"},
      {"scalar of 32 FF bytes", ecKey(Bytes(32, 0xFF)),
       "x509: invalid elliptic curve private key value"},
      {"scalar n", ecKey(hex(kN)), "x509: invalid elliptic curve private key value"},
      {"scalar zero", ecKey(Bytes(32, 0x00)), "x509: invalid elliptic curve private key value"},
      {"empty scalar", ecKey(Bytes{}), "x509: invalid elliptic curve private key value"},
      {"33 bytes with a leading one", ecKey(cat({{0x01}, d})),
       "x509: invalid elliptic curve private key value"},
      {"PKCS #8", test::pemBytes("p256_pkcs8.pem"),
       "x509: failed to parse private key (this is a PKCS #8 private key; an SEC 1 EC private key "
       "is needed: convert it with openssl ec)"},
      {"PKCS #1 RSA", test::pemBytes("rsa_private_pkcs1.pem"),
       "x509: failed to parse private key (this is a PKCS #1 RSA private key; an SEC 1 EC private "
       "key is needed)"},
      {"a public key", test::pemBytes("p256_public.pem"),
       "x509: failed to parse EC private key: asn1: structure error: expected INTEGER (tag 0x02) "
       "for the version, found SEQUENCE (tag 0x30) at offset 2"},
      {"empty", Bytes{},
       "x509: failed to parse EC private key: asn1: syntax error: sequence truncated: expected "
       "SEQUENCE (tag 0x30) for the EC private key at offset 0, found the end of the data"},
      {"truncated", Bytes(fixture.begin(), fixture.begin() + 60),
       "x509: failed to parse EC private key: asn1: syntax error: data truncated: "},
      {"curve not an OBJECT IDENTIFIER", ecKey(d, integer("01"), tlv(0xA0, hex("05 00"))),
       "x509: failed to parse EC private key: asn1: structure error: expected OBJECT IDENTIFIER "
       "(tag 0x06) for the curve, found NULL (tag 0x05) at offset 41"},
      {"public key with bad padding",
       ecKey(d, integer("01"), curveField(test::kOidP256), tlv(0xA1, hex("03 02 01 01"))),
       "x509: failed to parse EC private key: asn1: syntax error: invalid padding in BIT STRING "},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = readEcPrivateKey(c.der);
    if (!c.expected.empty()) {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().message.substr(0, c.expected.size()), c.expected)
          << key.error().message;
      continue;
    }
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key->curve, crypto::Curve::p256);
    EXPECT_EQ(key->d.size(), 32u);
    auto pair = keyPairOf(std::move(*key));
    ASSERT_TRUE(pair) << pair.error().message;
    EXPECT_EQ(pair->q.x, hex(c.qx));
    EXPECT_EQ(pair->q.y, hex(c.qy));
  }
}

TEST(Sec1Reader, LeadingZeroBytesGiveTheSameScalar) {
  auto plain = readEcPrivateKey(ecKey(hex(kD)));
  auto padded = readEcPrivateKey(ecKey(cat({{0x00, 0x00}, hex(kD)})));
  ASSERT_TRUE(plain && padded);
  EXPECT_TRUE(plain->d == padded->d);
  EXPECT_EQ(test::plain(plain->d), hex(kD));
}

TEST(Sec1Writer, ReproducesOpensslsFileForTheSameKey) {
  const std::string text = test::fixture("p256_private.pem");
  auto key = keyPairOf(readEcPrivateKey(readPem(text).value().bytes).value());
  ASSERT_TRUE(key);
  auto der = writeEcPrivateKey(*key);
  ASSERT_TRUE(der);
  EXPECT_EQ(std::string(writePem("EC PRIVATE KEY", *der)), text);
}

TEST(Sec1Writer, HasTheFixedLayoutWithEveryNumberAtFullSize) {
  // d = 1: thirty-one zero bytes are written in front of it.
  const KeyPair key{crypto::Curve::p256, crypto::SecretScalar{0x01}, {hex(kGx), hex(kGy)}};
  auto der = writeEcPrivateKey(key);
  ASSERT_TRUE(der);
  const Bytes bytes(der->begin(), der->end());
  ASSERT_EQ(bytes.size(), 121u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 7), hex("30 77 02 01 01 04 20"));
  EXPECT_EQ(Bytes(bytes.begin() + 7, bytes.begin() + 39), cat({Bytes(31, 0), {0x01}}));
  EXPECT_EQ(Bytes(bytes.begin() + 39, bytes.begin() + 57),
            hex("A0 0A 06 08 2A 86 48 CE 3D 03 01 07 A1 44 03 42 00 04"));
  EXPECT_EQ(Bytes(bytes.begin() + 57, bytes.end()), cat({hex(kGx), hex(kGy)}));

  const std::string text(writePem("EC PRIVATE KEY", *der));
  EXPECT_EQ(text.size(), 227u);
  EXPECT_EQ(std::ranges::count(text, '\n'), 5);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(Sec1Writer, EveryCurveReadsBack) {
  for (const auto& published : test::kRfc6979Keys) {
    SCOPED_TRACE(published.name);
    const std::size_t size = crypto::curveSize(published.curve);
    const KeyPair key{published.curve,
                      test::secret(published.d),
                      {test::fixedBytes(published.qx, size), test::fixedBytes(published.qy, size)}};
    auto der = writeEcPrivateKey(key);
    ASSERT_TRUE(der) << der.error().message;
    // SEQUENCE header, version, d, [0] with the OID and [1] with the point.
    const std::size_t oidSize = published.curve == crypto::Curve::p256 ? 8 : 5;
    const std::size_t content =
        3 + (2 + size) + (4 + oidSize) + (2 + 3 + 1 + 2 * size) + (size == 66 ? 2 : 0);
    EXPECT_EQ(der->size(), content + (content < 128 ? 2 : 3));
    auto back = readEcPrivateKey(*der);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->curve, key.curve);
    EXPECT_EQ(test::plain(back->d), test::fixedBytes(published.d, size));
    auto pair = keyPairOf(std::move(*back));
    ASSERT_TRUE(pair) << pair.error().message;
    EXPECT_EQ(pair->q.x, key.q.x);
    EXPECT_EQ(pair->q.y, key.q.y);
  }
}

TEST(Sec1Writer, RefusesAPointOffTheCurveOrAScalarTooLong) {
  Bytes wrongY = hex(kGy);
  wrongY.back() ^= 1;
  EXPECT_FALSE(
      writeEcPrivateKey({crypto::Curve::p256, crypto::SecretScalar{0x01}, {hex(kGx), wrongY}}));
  crypto::SecretScalar longD(33, 0x01);
  EXPECT_FALSE(writeEcPrivateKey({crypto::Curve::p256, longD, {hex(kGx), hex(kGy)}}));
}

}  // namespace
}  // namespace qm::keys
