// SPDX-License-Identifier: ISC
// ECDSA against the RFC 6979 signatures, and the edges of verification.
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/crypto.h"
#include "crypto_rfc6979_vectors.h"
#include "crypto_test_support.h"

namespace qm::crypto {
namespace {

using test::digestOf;
using test::fixedBytes;
using test::hexBytes;
using test::kRfc6979Keys;
using test::Rfc6979Key;
using test::secret;

Point publicPoint(const Rfc6979Key& key) {
  const std::size_t size = curveSize(key.curve);
  return {fixedBytes(key.qx, size), fixedBytes(key.qy, size)};
}

TEST(EcdsaVerify, PublishedSignaturesHold) {
  for (const auto& key : kRfc6979Keys) {
    for (const auto& sig : key.signatures) {
      SCOPED_TRACE(std::string(key.name) + " " + std::string(sig.message));
      const Digest digest = digestOf(sig.message);
      const Bytes r = hexBytes(sig.r), s = hexBytes(sig.s);
      EXPECT_TRUE(verify(key.curve, publicPoint(key), digest, r, s));
      EXPECT_FALSE(verify(key.curve, publicPoint(key), digest, s, r)) << "halves swapped";
      EXPECT_FALSE(verify(key.curve, publicPoint(key), digestOf("other"), r, s)) << "other message";
    }
  }
}

TEST(EcdsaSign, SignaturesVerifyAndDifferForOneDigest) {
  for (const auto& key : kRfc6979Keys) {
    SCOPED_TRACE(key.name);
    const Digest digest = digestOf("sample");
    auto first = sign(key.curve, secret(key.d), digest);
    auto second = sign(key.curve, secret(key.d), digest);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_NE(first->r, second->r);
    for (const Signature* sig : {&*first, &*second}) {
      ASSERT_FALSE(sig->r.empty());
      ASSERT_FALSE(sig->s.empty());
      EXPECT_NE(sig->r.front(), 0) << "r not in shortest form";
      EXPECT_NE(sig->s.front(), 0) << "s not in shortest form";
      EXPECT_LE(sig->r.size(), curveSize(key.curve));
      EXPECT_TRUE(verify(key.curve, publicPoint(key), digest, sig->r, sig->s));
    }
  }
}

TEST(EcdsaSign, DigestBitsBeyondTheOrderSizeAreIgnoredOnlyOnP224) {
  // P-224 signs the leftmost 224 bits of the digest; the other curves all 256.
  Digest digest = digestOf("sample");
  Digest tailChanged = digest;
  tailChanged[31] ^= 0xFF;
  tailChanged[28] ^= 0x01;
  Digest headChanged = digest;
  headChanged[27] ^= 0x01;
  for (const auto& key : kRfc6979Keys) {
    SCOPED_TRACE(key.name);
    auto sig = sign(key.curve, secret(key.d), digest);
    ASSERT_TRUE(sig);
    EXPECT_EQ(verify(key.curve, publicPoint(key), tailChanged, sig->r, sig->s),
              key.curve == Curve::p224);
    EXPECT_FALSE(verify(key.curve, publicPoint(key), headChanged, sig->r, sig->s));
  }
}

Bytes shortest(Bytes bytes) {
  while (!bytes.empty() && bytes.front() == 0) bytes.erase(bytes.begin());
  return bytes;
}

TEST(EcdsaSign, WithoutAdditionalDataGivesTheRfc6979Signatures) {
  for (const auto& key : kRfc6979Keys) {
    for (const auto& published : key.signatures) {
      SCOPED_TRACE(std::string(key.name) + " " + std::string(published.message));
      auto sig = sign(key.curve, secret(key.d), digestOf(published.message), {});
      ASSERT_TRUE(sig) << sig.error().message;
      EXPECT_EQ(sig->r, shortest(hexBytes(published.r)));
      EXPECT_EQ(sig->s, shortest(hexBytes(published.s)));
    }
  }
}

// The random bytes are the nonce's only fresh input: the same bytes give the
// same signature, other bytes another one, and every one of them verifies.
TEST(EcdsaSign, AdditionalDataDecidesTheNonceWithTheKeyAndDigest) {
  const Bytes first(32, 0x5A), second(32, 0xA5);
  for (const auto& key : kRfc6979Keys) {
    SCOPED_TRACE(key.name);
    const Digest digest = digestOf("sample");
    auto plain = sign(key.curve, secret(key.d), digest, {});
    auto a = sign(key.curve, secret(key.d), digest, first);
    auto again = sign(key.curve, secret(key.d), digest, first);
    auto b = sign(key.curve, secret(key.d), digest, second);
    ASSERT_TRUE(plain && a && again && b);
    EXPECT_EQ(a->r, again->r);
    EXPECT_EQ(a->s, again->s);
    EXPECT_NE(a->r, b->r);
    EXPECT_NE(a->r, plain->r);
    EXPECT_NE(b->r, plain->r);
    for (const Signature* sig : {&*a, &*b})
      EXPECT_TRUE(verify(key.curve, publicPoint(key), digest, sig->r, sig->s));
  }
}

TEST(EcdsaSign, ScalarOutOfRangeIsAnError) {
  const Bytes n = curveOrder(Curve::p256);
  auto zero = sign(Curve::p256, SecretScalar(32, 0), digestOf("sample"));
  auto order = sign(Curve::p256, SecretScalar(n.begin(), n.end()), digestOf("sample"));
  ASSERT_FALSE(zero);
  ASSERT_FALSE(order);
  EXPECT_EQ(zero.error().message, "private scalar out of range");
}

Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(EcdsaVerify, RangeAndKeyChecks) {
  const auto& key = kRfc6979Keys[1];  // P-256
  const Point q = publicPoint(key);
  const auto& published = key.signatures[0];
  const Digest digest = digestOf(published.message);
  const Bytes r = hexBytes(published.r), s = hexBytes(published.s);
  const Bytes n = curveOrder(Curve::p256);
  Bytes nPlusOne = n;
  nPlusOne.back() = static_cast<std::uint8_t>(nPlusOne.back() + 1);  // n ends in 0x51

  struct Case {
    const char* name;
    Point q;
    Bytes r, s;
    bool valid;
  } cases[] = {
      {"published", q, r, s, true},
      {"leading zero bytes on both halves", q, joined(Bytes(3, 0), r), joined(Bytes(1, 0), s),
       true},
      {"50,000 leading zero bytes", q, joined(Bytes(50'000, 0), r), s, true},
      {"50,000 bytes of ff", q, Bytes(50'000, 0xFF), Bytes(50'000, 0xFF), false},
      {"r zero (no bytes)", q, Bytes{}, s, false},
      {"s zero (no bytes)", q, r, Bytes{}, false},
      {"both zero", q, Bytes{}, Bytes{}, false},
      {"r zero (zero bytes)", q, Bytes(32, 0), s, false},
      {"r = n", q, n, s, false},
      {"s = n", q, r, n, false},
      {"s = n + 1", q, r, nPlusOne, false},
      {"r of 64 ff digits", q, Bytes(32, 0xFF), s, false},
      {"r one byte longer than n", q, joined(Bytes{1}, r), s, false},
      {"s one byte longer than n", q, r, joined(Bytes{1}, s), false},
      {"empty public point", Point{}, r, s, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verify(Curve::p256, c.q, digest, c.r, c.s), c.valid) << c.name;

  // With a zero digest and r = s = x(Q), u1 = 0 and u2 = 1: the sum is the
  // point itself, so each of these would check if the point were taken as
  // given (the library's arithmetic never looks at the curve's b), as it
  // does for the key itself.
  Point offCurve = q;
  offCurve.x.back() ^= 1;
  Point swapped = q;
  std::swap(swapped.x, swapped.y);
  const struct {
    const char* name;
    Point q;
    bool valid;
  } points[] = {
      {"the key itself", q, true},
      {"public point off the curve", offCurve, false},
      {"public point with coordinates swapped", swapped, false},
  };
  const Digest zero{};
  for (const auto& c : points)
    EXPECT_EQ(verify(Curve::p256, c.q, zero, c.q.x, c.q.x), c.valid) << c.name;
}

// a + b of big-endian numbers, one byte longer than the longer one.
Bytes plus(const Bytes& a, const Bytes& b) {
  const std::size_t size = std::max(a.size(), b.size()) + 1;
  Bytes out(size);
  unsigned carry = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned x = i < a.size() ? a[a.size() - 1 - i] : 0u;
    const unsigned y = i < b.size() ? b[b.size() - 1 - i] : 0u;
    const unsigned sum = x + y + carry;
    out[size - 1 - i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return out;
}

// r + n and s + n are r and s modulo n: a verification that reduced them
// would take them for the valid signature.
TEST(EcdsaVerify, HalvesPlusTheOrderAreFalse) {
  for (const auto& key : kRfc6979Keys) {
    SCOPED_TRACE(key.name);
    const auto& published = key.signatures[0];
    const Digest digest = digestOf(published.message);
    const Bytes r = hexBytes(published.r), s = hexBytes(published.s), n = curveOrder(key.curve);
    ASSERT_TRUE(verify(key.curve, publicPoint(key), digest, r, s));
    EXPECT_FALSE(verify(key.curve, publicPoint(key), digest, plus(r, n), s)) << "r + n";
    EXPECT_FALSE(verify(key.curve, publicPoint(key), digest, r, plus(s, n))) << "s + n";
  }
}

// With a zero digest u1 = 0, and with r = s, u2 = 1: the sum is Q itself, so
// (x(Q), x(Q)) verifies for any point Q whose x is below n, and so would it
// for a point off the curve, or one given as x + p or y + p, if the key were
// not checked.
TEST(EcdsaVerify, KeysOffTheCurveOrWithCoordinatesAbovePrimeAreFalse) {
  const Digest zero{};
  const Bytes five = fixedBytes("05", 32);
  const Point smallX{five,
                     hexBytes("459243B9AA581806FE913BCE99817ADE11CA503C64D9A3C533415C083248FBCC")};
  const Point xPlusPrime{
      hexBytes("FFFFFFFF00000001000000000000000000000001000000000000000000000004"), smallX.y};
  const Point offCurve{fixedBytes("03", 32), five};
  auto g521 = multiplyBase(Curve::p521, secret("01"));
  ASSERT_TRUE(g521);
  const Point yPlusPrime{
      g521->x,
      hexBytes("031839296A789A3BC0045C8A5FB42C7D1BD998F54449579B446817AFBD17273E662C97EE72995EF4"
               "2640C550B9013FAD0761353C7086A272C24088BE94769FD1664F")};
  const struct {
    const char* name;
    Curve curve;
    Point q;
    Bytes rs;
    bool valid;
  } cases[] = {
      {"P-256 point with x = 5", Curve::p256, smallX, five, true},
      {"the same with x + p", Curve::p256, xPlusPrime, five, false},
      {"(3, 5), off the curve", Curve::p256, offCurve, fixedBytes("03", 32), false},
      {"G of P-521", Curve::p521, *g521, g521->x, true},
      {"the same with y + p", Curve::p521, yPlusPrime, g521->x, false},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.curve, c.q, zero, c.rs, c.rs), c.valid) << c.name;
}

TEST(EcdsaVerify, CurveMismatchIsFalse) {
  const auto& key = kRfc6979Keys[1];
  const auto& published = key.signatures[0];
  EXPECT_FALSE(verify(Curve::p384, publicPoint(key), digestOf(published.message),
                      hexBytes(published.r), hexBytes(published.s)));
}

}  // namespace
}  // namespace qm::crypto
