// SPDX-License-Identifier: ISC
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "crypto_rfc6979_vectors.h"
#include "keys/der_builder.h"
#include "keys/pem.h"
#include "keys/spki.h"

namespace qm::keys {
namespace {

using namespace test;
// Builds SubjectPublicKeyInfo structures from small DER pieces, hands them to readPublicKeyInfo
// and compares either the kind of key or the error text. The helpers nest: ecSpki, rsaKey and
// dsaKey fix an algorithm and call spki, which wraps the identifier and the key bits, so a case
// can spoil one layer and keep the others well formed. PEM fixtures supply complete files beside
// these hand-made inputs. The writer tests go the other way, from an EcdsaPublicKey to DER, then
// read the result back or compare it with a fixture's text.
constexpr std::string_view kP256Prime =
    "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF";

// Content octets only: oid() puts the tag and length in front. The first octet packs two arcs as
// 40 * a + b, so 2A is 1.2 and 2B is 1.3, which makes 2B 65 70 the identifier 1.3.101.112.
constexpr std::string_view kOidRsa = "2A 86 48 86 F7 0D 01 01 01";
constexpr std::string_view kOidDsa = "2A 86 48 CE 38 04 01";
constexpr std::string_view kOidEd25519 = "2B 65 70";
constexpr std::string_view kOidX25519 = "2B 65 6E";

// An absent parameters element and an explicit NULL are different encodings: nullopt leaves the
// element out, while kNull writes 05 00. The reader must tell them apart, since RSA requires the
// NULL and Ed25519 and X25519 refuse it.
Bytes spki(std::string_view algorithm, std::optional<Bytes> parameters, const Bytes& key) {
  Bytes identifier = parameters ? seq({oid(algorithm), *parameters}) : seq({oid(algorithm)});
  return seq({identifier, test::bits(key)});
}

// Leaving the second argument out names P-256; passing std::nullopt explicitly drops the
// parameters altogether.
Bytes ecSpki(const Bytes& point, std::optional<Bytes> parameters = oid(test::kOidP256)) {
  return spki(test::kOidEcPublicKey, parameters, point);
}
// Uncompressed form: 0x04, then X and Y of 32 bytes each, 65 bytes in all. The bad points below
// are mostly made by changing or cutting this one.
const Bytes kPoint = cat({{0x04}, hex(kQx), hex(kQy)});

const Bytes kNull = hex("05 00");
// The fields are INTEGERs already encoded and joined, not numbers, so a case can leave one out or
// pass a badly encoded one and still get a well-formed SEQUENCE around it.
Bytes rsaKey(const Bytes& fields) { return spki(kOidRsa, kNull, tlv(0x30, fields)); }
// The leading 00 is needed because C2 has its top bit set; without it the INTEGER would be
// negative.
const Bytes kModulus = integer("00 C2 1F 64 11 55 40 42 5C");
const Bytes kExponent = integer("01 00 01");

// y is a whole encoded element that becomes the content of the BIT STRING, which lets a case put
// something other than an INTEGER there.
Bytes dsaKey(const Bytes& y, std::optional<Bytes> parameters) {
  return spki(kOidDsa, parameters, y);
}
// In the order p, q, g: 23, 11 and 2. The numbers fit together, as 11 divides 22 and 2^11 = 2048 =
// 89 * 23 + 1.
const Bytes kDsaParameters = seq({integer("17"), integer("0B"), integer("02")});

// The names stand in the order of the PublicKey variant's alternatives, because index() selects by
// position. Reordering the variant mislabels keys, and a sixth alternative would index past the
// end of the array unless a name is added here.
std::string kindOf(const PublicKey& key) {
  const char* kinds[] = {"ecdsa", "rsa", "dsa", "ed25519", "x25519"};
  return kinds[key.index()];
}

struct ReadCase {
  const char* name;
  Bytes der;
  std::string expected;  // the kind of key read, or the message (or its beginning)
};

TEST(PublicKeyInfoReader, ReadsTheFiveKindsAndRefusesEverythingElseWithItsMessage) {
  // A key of the right 32 bytes for the cases with forbidden parameters, so that its size cannot
  // be the reason for the refusal.
  const Bytes ed25519 =
      hex("92 77 17 DC 35 EF 1D 4F 56 7E 3C 35 E1 49 FB C0"
          "06 7A AD 07 6B 19 51 AC 04 CF FF 29 2D 60 5C D9");
  // Flipping the lowest bit of Y keeps the length and the 0x04 prefix, so the point gets past the
  // checks of form and has to be caught by the curve equation.
  Bytes offCurve = kPoint;
  offCurve.back() ^= 1;
  // Some inputs break two rules at once and so pin the order of the checks. "RSA with other
  // parameters" also has a bare INTEGER as its key, yet the parameters are reported; "RSA modulus
  // zero" has a zero exponent too, yet the modulus is reported; "DSA key not an INTEGER" lacks
  // parameters as well, yet the key is reported. Extra elements inside the structure are accepted,
  // while a single byte after it is refused.
  const ReadCase cases[] = {
      // Keys written by openssl.
      {"P-256", test::pemBytes("p256_public.pem"), "ecdsa"},
      {"RSA", test::pemBytes("rsa_public.pem"), "rsa"},
      {"DSA", test::pemBytes("dsa_public.pem"), "dsa"},
      {"Ed25519", test::pemBytes("ed25519_public.pem"), "ed25519"},
      {"X25519", test::pemBytes("x25519_public.pem"), "x25519"},
      // Structure.
      {"PKCS #1 RSA public key", test::pemBytes("rsa_public_pkcs1.pem"),
       "x509: failed to parse public key (this is a PKCS #1 RSA public key; a "
       "SubjectPublicKeyInfo public key is needed)"},
      {"EC private key", test::pemBytes("p256_private.pem"),
       "asn1: structure error: expected SEQUENCE (tag 0x30) for the algorithm identifier, found "
       "INTEGER (tag 0x02) at offset 2"},
      {"empty", Bytes{},
       "asn1: syntax error: sequence truncated: expected SEQUENCE (tag 0x30) for the "
       "SubjectPublicKeyInfo at offset 0, found the end of the data"},
      {"no BIT STRING", seq({seq({oid(test::kOidEcPublicKey), oid(test::kOidP256)})}),
       "asn1: syntax error: sequence truncated: expected BIT STRING (tag 0x03) for the public "
       "key "},
      {"one byte after the structure", cat({ecSpki(kPoint), {0x00}}),
       "x509: trailing data after ASN.1 of public-key"},
      {"further elements inside",
       seq({seq({oid(test::kOidEcPublicKey), oid(test::kOidP256), kNull}), test::bits(kPoint),
            integer("01")}),
       "ecdsa"},
      {"unknown algorithm", spki("2A 03", std::nullopt, kPoint),
       "x509: unknown public key algorithm"},
      // id-ecPublicKey.
      {"EC without parameters", ecSpki(kPoint, std::nullopt), "x509: invalid ECDSA parameters"},
      {"EC with NULL parameters", ecSpki(kPoint, kNull), "x509: invalid ECDSA parameters"},
      {"EC with explicit curve parameters", ecSpki(kPoint, seq({integer("01")})),
       "x509: invalid ECDSA parameters"},
      {"EC on secp256k1", ecSpki(kPoint, oid("2B 81 04 00 0A")),
       "x509: unsupported elliptic curve"},
      {"compressed point", ecSpki(cat({{0x02}, hex(kQx)})),
       "x509: failed to unmarshal elliptic curve point"},
      {"point at infinity", ecSpki(hex("00")), "x509: failed to unmarshal elliptic curve point"},
      {"point off the curve", ecSpki(offCurve), "x509: failed to unmarshal elliptic curve point"},
      {"X not below p", ecSpki(cat({{0x04}, hex(kP256Prime), hex(kQy)})),
       "x509: failed to unmarshal elliptic curve point"},
      // (5, y) is on the curve; 5 + p would be taken for 5 if reduced first.
      {"X of a real point plus p",
       ecSpki(cat({{0x04},
                   hex("FFFFFFFF00000001000000000000000000000001000000000000000000000004"),
                   hex("459243B9AA581806FE913BCE99817ADE11CA503C64D9A3C533415C083248FBCC")})),
       "x509: failed to unmarshal elliptic curve point"},
      {"off the curve with a small X",
       ecSpki(cat({{0x04}, test::fixedBytes("03", 32), test::fixedBytes("05", 32)})),
       "x509: failed to unmarshal elliptic curve point"},
      {"point one byte short", ecSpki(Bytes(kPoint.begin(), kPoint.end() - 1)),
       "x509: failed to unmarshal elliptic curve point"},
      {"P-256 point named P-384", ecSpki(kPoint, oid(test::kOidP384)),
       "x509: failed to unmarshal elliptic curve point"},
      // rsaEncryption, checks in their order.
      {"RSA small key", rsaKey(cat({kModulus, kExponent})), "rsa"},
      {"RSA without parameters", spki(kOidRsa, std::nullopt, tlv(0x30, cat({kModulus, kExponent}))),
       "x509: RSA key missing NULL parameters"},
      {"RSA with other parameters", spki(kOidRsa, hex("05 01 00"), hex("02 01 01")),
       "x509: RSA key missing NULL parameters"},
      {"RSA key not a SEQUENCE", spki(kOidRsa, kNull, kModulus), "x509: invalid RSA public key"},
      {"RSA key empty", spki(kOidRsa, kNull, Bytes{}), "x509: invalid RSA public key"},
      {"RSA without modulus", rsaKey(Bytes{}), "x509: invalid RSA modulus"},
      {"RSA modulus not minimal", rsaKey(cat({integer("00 7F"), kExponent})),
       "x509: invalid RSA modulus"},
      {"RSA without exponent", rsaKey(kModulus), "x509: invalid RSA public exponent"},
      {"RSA exponent beyond 64 bits",
       rsaKey(cat({kModulus, integer("01 00 00 00 00 00 00 00 01")})),
       "x509: invalid RSA public exponent"},
      {"RSA modulus zero", rsaKey(cat({integer("00"), integer("00")})),
       "x509: RSA modulus is not a positive number"},
      {"RSA modulus negative", rsaKey(cat({integer("80 01"), kExponent})),
       "x509: RSA modulus is not a positive number"},
      {"RSA exponent zero", rsaKey(cat({kModulus, integer("00")})),
       "x509: RSA public exponent is not a positive number"},
      {"RSA exponent negative", rsaKey(cat({kModulus, integer("FD")})),
       "x509: RSA public exponent is not a positive number"},
      // id-dsa.
      {"DSA small key", dsaKey(integer("05"), kDsaParameters), "dsa"},
      {"DSA key not an INTEGER", dsaKey(hex("04 01 05"), std::nullopt),
       "x509: invalid DSA public key"},
      {"DSA without parameters", dsaKey(integer("05"), std::nullopt),
       "x509: invalid DSA parameters"},
      {"DSA parameters of two numbers", dsaKey(integer("05"), seq({integer("17"), integer("0B")})),
       "x509: invalid DSA parameters"},
      {"DSA y zero", dsaKey(integer("00"), kDsaParameters), "x509: zero or negative DSA parameter"},
      {"DSA g negative", dsaKey(integer("05"), seq({integer("17"), integer("0B"), integer("FE")})),
       "x509: zero or negative DSA parameter"},
      // Ed25519 and X25519.
      {"Ed25519 with parameters", spki(kOidEd25519, kNull, ed25519),
       "x509: Ed25519 key encoded with illegal parameters"},
      {"Ed25519 of 31 bytes", spki(kOidEd25519, std::nullopt, Bytes(31, 0x01)),
       "x509: wrong Ed25519 public key size"},
      {"Ed25519 of 33 bytes", spki(kOidEd25519, std::nullopt, Bytes(33, 0x01)),
       "x509: wrong Ed25519 public key size"},
      {"X25519 with parameters", spki(kOidX25519, kNull, ed25519),
       "x509: X25519 key encoded with illegal parameters"},
      {"X25519 of 31 bytes", spki(kOidX25519, std::nullopt, Bytes(31, 0x01)),
       "x25519: invalid public key"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = readPublicKeyInfo(c.der);
    const std::string actual = key ? kindOf(*key) : key.error().message;
    // Only as many characters as the expectation has are compared, so a case may give just the
    // start of a message, as "no BIT STRING" does. The full text is printed on failure.
    EXPECT_EQ(actual.substr(0, c.expected.size()), c.expected) << actual;
  }
}

// Looks inside the variant, where the table above checks only which kind was read. The ASSERT
// before each std::get matters, since a failed result holds no key to look into.
TEST(PublicKeyInfoReader, GivesTheKeyMaterialOfEachKind) {
  auto ec = readPublicKeyInfo(test::pemBytes("p256_public.pem"));
  ASSERT_TRUE(ec);
  const auto& ecdsa = std::get<EcdsaPublicKey>(*ec);
  EXPECT_EQ(ecdsa.curve, crypto::Curve::p256);
  EXPECT_EQ(ecdsa.q.x, hex(kQx));
  EXPECT_EQ(ecdsa.q.y, hex(kQy));

  auto rsa = readPublicKeyInfo(test::pemBytes("rsa_public.pem"));
  ASSERT_TRUE(rsa);
  EXPECT_EQ(std::get<RsaPublicKey>(*rsa).exponent, 65537);
  EXPECT_EQ(std::get<RsaPublicKey>(*rsa).modulus.size(), 128u);  // the sign byte is dropped
  EXPECT_EQ(std::get<RsaPublicKey>(*rsa).modulus.front(), 0xC2);

  // g is the third number of the parameters, so getting 02 back shows that the fields were not
  // taken in another order.
  auto dsa = readPublicKeyInfo(dsaKey(integer("05"), kDsaParameters));
  ASSERT_TRUE(dsa);
  EXPECT_EQ(std::get<DsaPublicKey>(*dsa).g, hex("02"));

  const Bytes der = test::pemBytes("ed25519_public.pem");
  auto ed = readPublicKeyInfo(der);
  ASSERT_TRUE(ed);
  // The BIT STRING is the last element of the structure, so the 32 key bytes are the last 32 of
  // the file's DER.
  EXPECT_EQ(std::get<Ed25519PublicKey>(*ed).key, Bytes(der.end() - 32, der.end()));
}

TEST(PublicKeyInfoReader, KeyBitsAreRightAlignedWhenTheLastByteHasUnusedBits) {
  // With four unused bits the key is the string's bits shifted right by four.
  const Bytes bitsWithPadding = cat({Bytes(31, 0x18), {0x10}});
  // Built with tlv so that the first content byte, the count of unused bits, can be 4. Shifting 18
  // 18 ... 18 10 right by four bits gives 01, then 81 for each following byte: the low 8 of one
  // byte joins the high 1 of the next. The length stays at 32 bytes, as the key size check
  // requires.
  const Bytes der = seq({seq({oid(kOidEd25519)}), tlv(0x03, cat({{0x04}, bitsWithPadding}))});
  auto key = readPublicKeyInfo(der);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(std::get<Ed25519PublicKey>(*key).key, cat({{0x01}, Bytes(31, 0x81)}));
}

TEST(PublicKeyInfoWriter, ReproducesOpensslsFileForTheSameKey) {
  const std::string text = test::fixture("p256_public.pem");
  auto key = readPublicKeyInfo(test::pemBytes("p256_public.pem"));
  ASSERT_TRUE(key);
  auto der = writePublicKeyInfo(std::get<EcdsaPublicKey>(*key));
  ASSERT_TRUE(der);
  const std::string written(writePem("PUBLIC KEY", *der));
  EXPECT_EQ(written, text);
  // 91 bytes of DER become 124 base64 characters, in lines of 64 and 60. With their two line ends
  // that is 126, and the BEGIN and END lines add 27 and 25.
  EXPECT_EQ(written.size(), 178u);
  EXPECT_EQ(std::ranges::count(written, '\n'), 4);
  // An ASSERT, because the next check reads the first 27 bytes. Those are everything up to and
  // including the 0x04 of the point; the 64 coordinate bytes follow.
  ASSERT_EQ(der->size(), 91u);
  EXPECT_EQ(
      Bytes(der->begin(), der->begin() + 27),
      hex("30 59 30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 86 48 CE 3D 03 01 07 03 42 00 04"));
}

TEST(PublicKeyInfoWriter, FillsCoordinatesToFullSizeOnEveryCurve) {
  for (const auto& published : test::kRfc6979Keys) {
    SCOPED_TRACE(published.name);
    const std::size_t size = crypto::curveSize(published.curve);
    // The P-224 X of these vectors begins with a zero byte: it is handed over
    // without it and must be written at full size.
    Bytes x = test::hexBytes(published.qx);
    while (x.front() == 0) x.erase(x.begin());
    // X goes in without its leading zeros and Y at full size, so only X depends on the writer's
    // padding. The stripping loop relies on X not being zero.
    const EcdsaPublicKey key{published.curve, {x, test::fixedBytes(published.qy, size)}};
    auto der = writePublicKeyInfo(key);
    ASSERT_TRUE(der) << der.error().message;
    auto back = readPublicKeyInfo(*der);
    ASSERT_TRUE(back) << back.error().message;
    const auto& read = std::get<EcdsaPublicKey>(*back);
    EXPECT_EQ(read.curve, published.curve);
    // The comparison is with the full-size form, not with the shortened x that was handed over. A
    // missing pad byte would shift Y or make the point the wrong length.
    EXPECT_EQ(read.q.x, test::fixedBytes(published.qx, size));
    EXPECT_EQ(read.q.y, test::fixedBytes(published.qy, size));
  }
}

// The first point has a changed Y on the right curve, the second is a good P-256 point labelled
// P-384. Both must be refused at writing, before any DER exists that the reader would reject.
TEST(PublicKeyInfoWriter, RefusesAPointOffTheCurve) {
  Bytes y = hex(kQy);
  y.back() ^= 1;
  EXPECT_FALSE(writePublicKeyInfo({crypto::Curve::p256, {hex(kQx), y}}));
  EXPECT_FALSE(writePublicKeyInfo({crypto::Curve::p384, {hex(kQx), hex(kQy)}}));
}

}  // namespace
}  // namespace qm::keys
