// SPDX-License-Identifier: ISC
// ECDSA over a SHA-256 digest with nettle's low-level functions: the program
// owns every limb and the scratch, so the key and the nonce sit only in
// memory that is wiped when released, and no allocation happens inside the
// library while they are in use.
#include <gmp.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>

#include <algorithm>

#include "crypto/constant_time.h"
#include "crypto/crypto.h"
#include "crypto/library.h"
#include "crypto/nonce.h"
#include "platform/platform.h"

namespace qm::crypto {

using namespace library;

namespace {

// Unsigned big-endian, no leading zero byte.
Bytes shortest(std::span<const mp_limb_t> limbs, std::size_t size) {
  Bytes bytes(size);
  toBytes(bytes, limbs);
  const auto first =
      std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  bytes.erase(bytes.begin(), first);
  return bytes;
}

bool equal(ecc_point* a, ecc_point* b) {
  Integer ax, ay, bx, by;
  ecc_point_get(a, ax.get(), ay.get());
  ecc_point_get(b, bx.get(), by.get());
  return mpz_cmp(ax.get(), bx.get()) == 0 && mpz_cmp(ay.get(), by.get()) == 0;
}

// The library adds u1·G and u2·Q with a formula that is wrong when the two
// are one point (it says so: whoever holds such a signature could compute
// the key). A signature can still be valid there, so when the library says
// no, that one case is taken apart: if u1·G = u2·Q, the sum is 2u1·G. Only
// the public values of a refused signature are involved, and only with the
// library's own operations.
bool validWhereTheTermsCoincide(Curve curve, const Point& q, const Digest& digest,
                                std::span<const std::uint8_t> r, std::span<const std::uint8_t> s) {
  const std::size_t size = curveSize(curve);
  const Integer n(curveOrder(curve)), rValue(lowBytes(r, size)), sValue(lowBytes(s, size));
  const Integer e(leftmostBits(curve, digest));
  Integer w, u1, u2;
  if (mpz_invert(w.get(), sValue.get(), n.get()) == 0) return false;
  mpz_mul(u1.get(), e.get(), w.get());
  mpz_mod(u1.get(), u1.get(), n.get());
  mpz_mul(u2.get(), rValue.get(), w.get());
  mpz_mod(u2.get(), u2.get(), n.get());
  // With u1 = 0 there is no addition, and the library's answer stands.
  if (mpz_sgn(u1.get()) == 0) return false;

  PublicScalar first(curve), second(curve);
  const Integer x(q.x), y(q.y);
  EccPoint key(curve), left(curve), right(curve);
  if (ecc_scalar_set(first.get(), u1.get()) != 1 || ecc_scalar_set(second.get(), u2.get()) != 1 ||
      ecc_point_set(key.get(), x.get(), y.get()) != 1)
    return false;
  ecc_point_mul_g(left.get(), first.get());
  ecc_point_mul(right.get(), second.get(), key.get());
  if (!equal(left.get(), right.get())) return false;

  mpz_mul_2exp(u1.get(), u1.get(), 1);
  mpz_mod(u1.get(), u1.get(), n.get());
  if (ecc_scalar_set(first.get(), u1.get()) != 1) return false;
  EccPoint sum(curve);
  ecc_point_mul_g(sum.get(), first.get());
  Integer sumX, sumY;
  ecc_point_get(sum.get(), sumX.get(), sumY.get());
  mpz_mod(sumX.get(), sumX.get(), n.get());
  return mpz_cmp(sumX.get(), rValue.get()) == 0;
}

}  // namespace

Result<Signature> sign(Curve curve, const SecretScalar& d, const Digest& digest) {
  if (!isNonZeroBelow(d, curveOrder(curve))) return fail("private scalar out of range");
  WipedBytes fresh(32);
  if (auto filled = platform::fillRandom(fresh); !filled) return std::unexpected(filled.error());
  return sign(curve, d, digest, fresh);
}

Result<Signature> sign(Curve curve, const SecretScalar& d, const Digest& digest,
                       std::span<const std::uint8_t> additionalData) {
  if (!isNonZeroBelow(d, curveOrder(curve))) return fail("private scalar out of range");
  const ecc_curve* ecc = eccCurve(curve);
  const std::size_t size = curveSize(curve);
  const std::size_t limbs = limbCount(curve);
  const auto secret = lowBytes(d, size);
  WipedBytes key(size - secret.size(), 0);
  key.insert(key.end(), secret.begin(), secret.end());

  Limbs z(limbs), k(limbs), r(limbs), s(limbs);
  Limbs scratch(static_cast<std::size_t>(ecc_ecdsa_sign_itch(ecc)));
  toLimbs(z, key);
  NonceGenerator nonces(curve, key, digest, additionalData);
  // r or s of zero happens with a chance of about 2^-224 per try: the
  // generator's next k then takes its place.
  for (int attempt = 0; attempt < 16; ++attempt) {
    toLimbs(k, nonces.next());
    ecc_ecdsa_sign(ecc, z.data(), k.data(), digest.size(), digest.data(), r.data(), s.data(),
                   scratch.data());
    const auto n = static_cast<mp_size_t>(limbs);
    if (mpn_zero_p(r.data(), n) == 0 && mpn_zero_p(s.data(), n) == 0)
      return Signature{shortest(r, size), shortest(s, size)};
  }
  return fail("ecdsa: no usable nonce");
}

bool verify(Curve curve, const Point& q, const Digest& digest, std::span<const std::uint8_t> r,
            std::span<const std::uint8_t> s) {
  const Bytes& order = curveOrder(curve);
  // Decided on the bytes, so that no integer is ever built from an oversized input.
  if (!isNonZeroBelow(r, order) || !isNonZeroBelow(s, order)) return false;
  // The library's verification takes the point as given.
  if (!isOnCurve(curve, q)) return false;

  const ecc_curve* ecc = eccCurve(curve);
  const std::size_t size = curveSize(curve);
  const std::size_t limbs = limbCount(curve);
  std::vector<mp_limb_t> point(2 * limbs), rLimbs(limbs), sLimbs(limbs);
  std::vector<mp_limb_t> scratch(static_cast<std::size_t>(ecc_ecdsa_verify_itch(ecc)));
  toLimbs(std::span(point).first(limbs), lowBytes(q.x, size));
  toLimbs(std::span(point).last(limbs), lowBytes(q.y, size));
  toLimbs(rLimbs, lowBytes(r, size));
  toLimbs(sLimbs, lowBytes(s, size));
  return ecc_ecdsa_verify(ecc, point.data(), digest.size(), digest.data(), rLimbs.data(),
                          sLimbs.data(), scratch.data()) == 1 ||
         validWhereTheTermsCoincide(curve, q, digest, r, s);
}

}  // namespace qm::crypto
