// SPDX-License-Identifier: ISC
// Curve parameters, point checks and d·G against published values.
#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "crypto_rfc6979_vectors.h"
#include "crypto_test_support.h"

namespace qm::crypto {
namespace {

using test::fixedBytes;
using test::hexBytes;
using test::kRfc6979Keys;
using test::secret;

struct CurveParameters {
  Curve curve;
  std::size_t size;
  std::string_view order, prime;
};

const CurveParameters kCurves[] = {
    {Curve::p224, 28, "FFFFFFFFFFFFFFFFFFFFFFFFFFFF16A2E0B8F03E13DD29455C5C2A3D",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000000000000000000001"},
    {Curve::p256, 32, "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551",
     "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF"},
    {Curve::p384, 48,
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52"
     "973",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFF"
     "FFF"},
    {Curve::p521, 66,
     "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
     "FA51868783BF2F966B7FCC0148F709A5D03BB5C9B8899C47AEBB6FB71E91386409",
     "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
};

TEST(CurveParameters, OrderAndPrimeAreTheNistValuesAtFullSize) {
  for (const auto& c : kCurves) {
    SCOPED_TRACE(static_cast<int>(c.curve));
    EXPECT_EQ(curveSize(c.curve), c.size);
    EXPECT_EQ(curveOrder(c.curve), hexBytes(c.order));
    EXPECT_EQ(curvePrime(c.curve), hexBytes(c.prime));
  }
}

TEST(MultiplyBase, PublishedKeyPairsMatch) {
  for (const auto& key : kRfc6979Keys) {
    SCOPED_TRACE(key.name);
    const std::size_t size = curveSize(key.curve);
    auto q = multiplyBase(key.curve, secret(key.d));
    ASSERT_TRUE(q) << q.error().message;
    EXPECT_EQ(q->x, fixedBytes(key.qx, size));
    EXPECT_EQ(q->y, fixedBytes(key.qy, size));
    EXPECT_TRUE(isOnCurve(key.curve, *q));
  }
}

TEST(MultiplyBase, LeadingZeroBytesDoNotChangeTheScalar) {
  const auto& key = kRfc6979Keys[1];
  std::string padded = "0000";
  padded += key.d;
  auto q = multiplyBase(key.curve, secret(padded));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->x, fixedBytes(key.qx, 32));
}

TEST(MultiplyBase, ScalarOutsideOneToOrderMinusOneIsRefused) {
  for (const auto& c : kCurves) {
    SCOPED_TRACE(static_cast<int>(c.curve));
    const Bytes n = curveOrder(c.curve);
    ASSERT_FALSE(n.empty());
    Bytes below = n;
    below.back() = static_cast<std::uint8_t>(below.back() - 1);  // n − 1; n ends in a non-zero byte
    EXPECT_TRUE(multiplyBase(c.curve, SecretScalar(below.begin(), below.end())));
    EXPECT_FALSE(multiplyBase(c.curve, SecretScalar(n.begin(), n.end())));
    EXPECT_FALSE(multiplyBase(c.curve, SecretScalar(c.size, 0)));
    EXPECT_FALSE(multiplyBase(c.curve, SecretScalar()));
  }
}

// a − b of big-endian numbers of one length, a ≥ b.
Bytes minus(const Bytes& a, const Bytes& b) {
  Bytes out(a.size());
  int borrow = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    const int d = a[i] - b[i] - borrow;
    borrow = d < 0 ? 1 : 0;
    out[i] = static_cast<std::uint8_t>(d + 256 * borrow);
  }
  return out;
}

// (n−1)·G = −G = (x(G), p − y(G)) holds only when our n and p are the
// library's own, on every curve.
TEST(MultiplyBase, OrderMinusOneGivesMinusG) {
  for (const auto& c : kCurves) {
    SCOPED_TRACE(static_cast<int>(c.curve));
    Bytes nMinusOne = curveOrder(c.curve);
    nMinusOne.back() =
        static_cast<std::uint8_t>(nMinusOne.back() - 1);  // n ends in a non-zero byte
    auto g = multiplyBase(c.curve, secret("01"));
    auto minusG = multiplyBase(c.curve, SecretScalar(nMinusOne.begin(), nMinusOne.end()));
    ASSERT_TRUE(g && minusG);
    EXPECT_TRUE(isOnCurve(c.curve, *g));
    EXPECT_EQ(minusG->x, g->x);
    EXPECT_EQ(minusG->y, minus(curvePrime(c.curve), g->y));
  }
  EXPECT_EQ(multiplyBase(Curve::p256, secret("01"))->x,
            hexBytes("6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"));
}

TEST(IsOnCurve, RejectsPointsOffTheCurveOrWithBadCoordinates) {
  const auto& key = kRfc6979Keys[1];
  const Point good{fixedBytes(key.qx, 32), fixedBytes(key.qy, 32)};
  ASSERT_TRUE(isOnCurve(Curve::p256, good));

  Point offCurve = good;
  offCurve.y.back() ^= 1;
  Point shortX = good;
  shortX.x.erase(shortX.x.begin());
  Point longX = good;
  longX.x.insert(longX.x.begin(), 0);
  Point xIsPrime = good;
  xIsPrime.x = curvePrime(Curve::p256);
  // y and p − y are both roots; y + p would be too if it were reduced first.
  Point yPlusPrime = good;
  yPlusPrime.y = curvePrime(Curve::p256);

  struct Case {
    const char* name;
    Curve curve;
    Point point;
  } cases[] = {
      {"y changed", Curve::p256, offCurve},
      {"x one byte short", Curve::p256, shortX},
      {"x with an extra zero byte", Curve::p256, longX},
      {"x equal to p", Curve::p256, xIsPrime},
      {"y equal to p", Curve::p256, yPlusPrime},
      {"empty", Curve::p256, Point{}},
      {"point of another curve", Curve::p384, good},
      {"all zero", Curve::p256, Point{Bytes(32, 0), Bytes(32, 0)}},
  };
  for (const auto& c : cases) EXPECT_FALSE(isOnCurve(c.curve, c.point)) << c.name;
}

// A coordinate c + p would pass for c wherever it is reduced modulo p before
// the check: a real point with a small x on P-256 (x + p still fits 32
// bytes), and G of P-521 with y + p.
TEST(IsOnCurve, CoordinatesAtOrAbovePrimeAreRefused) {
  const Point smallX{fixedBytes("05", 32),
                     hexBytes("459243B9AA581806FE913BCE99817ADE11CA503C64D9A3C533415C083248FBCC")};
  ASSERT_TRUE(isOnCurve(Curve::p256, smallX));
  Point xPlusPrime = smallX;
  xPlusPrime.x = hexBytes("FFFFFFFF00000001000000000000000000000001000000000000000000000004");
  EXPECT_FALSE(isOnCurve(Curve::p256, xPlusPrime));

  auto g521 = multiplyBase(Curve::p521, secret("01"));
  ASSERT_TRUE(g521 && isOnCurve(Curve::p521, *g521));
  Point yPlusPrime = *g521;
  yPlusPrime.y = hexBytes(
      "031839296A789A3BC0045C8A5FB42C7D1BD998F54449579B446817AFBD17273E662C97EE72995EF42640C550B9"
      "013FAD0761353C7086A272C24088BE94769FD1664F");
  ASSERT_EQ(yPlusPrime.y.size(), 66u);
  EXPECT_FALSE(isOnCurve(Curve::p521, yPlusPrime));
}

TEST(RandomScalar, IsFullSizeInRangeAndFresh) {
  for (const auto& c : kCurves) {
    SCOPED_TRACE(static_cast<int>(c.curve));
    auto a = randomScalar(c.curve);
    auto b = randomScalar(c.curve);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), c.size);
    EXPECT_NE(*a, *b);
    const Bytes n = curveOrder(c.curve);
    EXPECT_TRUE(std::lexicographical_compare(a->begin(), a->end(), n.begin(), n.end()));
    auto q = multiplyBase(c.curve, *a);
    ASSERT_TRUE(q);
    EXPECT_TRUE(isOnCurve(c.curve, *q));
  }
}

TEST(RandomScalar, P521TopByteUsesBothValues) {
  // The mask keeps exactly the one bit n has in its top byte; both values of
  // that bit must occur, or the scalar would not be uniform.
  bool seen[2] = {false, false};
  for (int i = 0; i < 64 && !(seen[0] && seen[1]); ++i) {
    auto d = randomScalar(Curve::p521);
    ASSERT_TRUE(d);
    ASSERT_LE((*d)[0], 1);
    seen[(*d)[0]] = true;
  }
  EXPECT_TRUE(seen[0] && seen[1]);
}

}  // namespace
}  // namespace qm::crypto
