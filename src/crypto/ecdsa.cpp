// SPDX-License-Identifier: ISC
// ECDSA over a SHA-256 digest with nettle's low-level functions: the program
// owns every limb and the scratch, so the key and the nonce sit only in
// memory that is wiped when released, and no allocation happens inside the
// library while they are in use.
#include <gmp.h>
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
                          sLimbs.data(), scratch.data()) == 1;
}

}  // namespace qm::crypto
