// SPDX-License-Identifier: ISC
// Curve parameters, point checks, d·G and random scalars on nettle.
#include <gmp.h>
#include <nettle/ecc.h>

#include <string_view>

#include "crypto/constant_time.h"
#include "crypto/crypto.h"
#include "crypto/library.h"
#include "platform/platform.h"

namespace qm::crypto {

using namespace library;

namespace {

Bytes fromHex(std::string_view hex) {
  Bytes bytes;
  bytes.reserve(hex.size() / 2);
  const auto digit = [](char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  return bytes;
}

struct Parameters {
  Bytes order, prime;
};

// The library keeps n and p to itself; these are the published values, and
// the tests hold them against the library's arithmetic.
const Parameters& parameters(Curve curve) {
  static const Parameters p224{fromHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFF16A2E0B8F03E13DD29455C5C2A3D"),
                               fromHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000000000000000000001")};
  static const Parameters p256{
      fromHex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"),
      fromHex("FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF")};
  static const Parameters p384{
      fromHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF"
              "581A0DB248B0A77AECEC196ACCC52973"),
      fromHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE"
              "FFFFFFFF0000000000000000FFFFFFFF")};
  static const Parameters p521{
      fromHex("01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
              "FA51868783BF2F966B7FCC0148F709A5D03BB5C9B8899C47AEBB6FB71E91386409"),
      fromHex("01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
              "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")};
  switch (curve) {
    case Curve::p224: return p224;
    case Curve::p256: return p256;
    case Curve::p384: return p384;
    case Curve::p521: return p521;
  }
  return p256;
}

}  // namespace

std::size_t curveSize(Curve curve) {
  switch (curve) {
    case Curve::p224: return 28;
    case Curve::p256: return 32;
    case Curve::p384: return 48;
    case Curve::p521: return 66;
  }
  return 0;
}

const Bytes& curveOrder(Curve curve) { return parameters(curve).order; }
const Bytes& curvePrime(Curve curve) { return parameters(curve).prime; }

bool isOnCurve(Curve curve, const Point& point) {
  const std::size_t size = curveSize(curve);
  if (point.x.size() != size || point.y.size() != size) return false;
  // Decided on the bytes, before any integer is built: x + p must never pass for x.
  const Bytes& prime = curvePrime(curve);
  if (!lessThan(point.x, prime) || !lessThan(point.y, prime)) return false;
  const Integer x(point.x), y(point.y);
  EccPoint checked(curve);
  return ecc_point_set(checked.get(), x.get(), y.get()) == 1;
}

Result<Point> multiplyBase(Curve curve, const SecretScalar& d) {
  if (!isNonZeroBelow(d, curveOrder(curve))) return fail("private scalar out of range");
  // The library draws the scratch of the multiplication from GMP's heap.
  useWipingMemory();
  const std::size_t size = curveSize(curve);
  const std::size_t limbs = limbCount(curve);
  Limbs scalarLimbs(limbs);
  toLimbs(scalarLimbs, lowBytes(d, size));
  const ecc_scalar scalar{eccCurve(curve), scalarLimbs.data()};
  EccPoint product(curve);
  ecc_point_mul_g(product.get(), &scalar);
  const std::span<const mp_limb_t> affine(product.get()->p, 2 * limbs);
  Point q{Bytes(size), Bytes(size)};
  toBytes(q.x, affine.first(limbs));
  toBytes(q.y, affine.last(limbs));
  return q;
}

Result<SecretScalar> randomScalar(Curve curve) {
  const std::size_t size = curveSize(curve);
  const Bytes& order = curveOrder(curve);
  // Rejection sampling keeps the scalar uniform below n. One try fails with a
  // chance of about 2^-32 at worst (P-256), so running out of tries means the
  // random source is broken.
  SecretScalar d(size);
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (auto filled = platform::fillRandom(d); !filled) return std::unexpected(filled.error());
    // n of P-521 has 521 bits: keeping one bit of the top byte puts nearly
    // every candidate below n.
    if (curve == Curve::p521) d[0] &= 0x01;
    if (isNonZeroBelow(d, order)) return d;
  }
  return fail("random source failed: no scalar below the curve order");
}

}  // namespace qm::crypto
