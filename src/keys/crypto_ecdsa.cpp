// SPDX-License-Identifier: ISC
// ECDSA signing and verification over a SHA-256 digest on libgcrypt.
#include <gcrypt.h>

#include <string>

#include "keys/constant_time.h"
#include "keys/crypto.h"
#include "keys/crypto_gcrypt.h"

namespace qm::crypto {

using namespace gcrypt;

namespace {

// The digest goes in as an opaque hash: the library then takes its leftmost
// bits up to the size of n (224 for P-224) and the whole digest for the larger
// curves, as ECDSA wants. A plain "value" would not be truncated.
Sexp digestData(const Digest& digest) {
  gcry_sexp_t data = nullptr;
  if (gcry_sexp_build(&data, nullptr, "(data (flags raw)(hash sha256 %b))",
                      static_cast<int>(digest.size()), digest.data()) != 0)
    return nullptr;
  return Sexp(data);
}

std::unexpected<Error> signingFailed(gcry_error_t error) {
  return fail(std::string("ecdsa: ") + gcry_strerror(error));
}

// 1 ≤ v ≤ n−1, decided on the bytes so that no integer is ever built from an
// oversized input.
bool inSignatureRange(std::span<const std::uint8_t> v, const Bytes& order) {
  return !keys::isZero(v) && keys::lessThan(v, order);
}

}  // namespace

Result<Signature> sign(Curve curve, const SecretScalar& d, const Digest& digest) {
  if (auto ok = checkScalar(curve, d); !ok) return std::unexpected(ok.error());

  // A hedged nonce: the library draws k from its random pool, and stirring the
  // digest and the key into that pool first means a weak system random source
  // alone does not decide k. The fresh system randomness still makes two
  // signatures of one digest differ. The pool exists only after a first draw
  // and drops bytes added before that, which in a one-signature process would
  // be all of them. Other generators ignore added bytes: there the system's
  // randomness alone makes k.
  if (randomSetup().hedgesNonce()) {
    std::uint8_t firstDraw = 0;
    gcry_randomize(&firstDraw, 1, GCRY_STRONG_RANDOM);
    (void)gcry_random_add_bytes(digest.data(), digest.size(), -1);
    (void)gcry_random_add_bytes(d.data(), d.size(), -1);
  }

  const Mpi scalar = toMpi(d);  // secure, since d lives in secure memory
  gcry_sexp_t raw = nullptr;
  if (gcry_error_t e = gcry_sexp_build(&raw, nullptr, "(private-key (ecc (curve %s)(d %m)))",
                                       curveName(curve), scalar.get());
      e != 0)
    return signingFailed(e);
  const Sexp key(raw);
  const Sexp data = digestData(digest);
  if (!data) return fail("ecdsa: cannot encode the digest");

  raw = nullptr;
  if (gcry_error_t e = gcry_pk_sign(&raw, data.get(), key.get()); e != 0) return signingFailed(e);
  const Sexp signature(raw);
  gcry_mpi_t r = nullptr, s = nullptr;
  if (gcry_error_t e =
          gcry_sexp_extract_param(signature.get(), "sig-val!ecdsa", "rs", &r, &s, nullptr);
      e != 0)
    return signingFailed(e);
  const Mpi ownedR(r), ownedS(s);
  Signature result{toShortest(r), toShortest(s)};
  if (result.r.empty() || result.s.empty())
    return fail("ecdsa: the library gave a zero signature half");
  return result;
}

bool verify(Curve curve, const Point& q, const Digest& digest, std::span<const std::uint8_t> r,
            std::span<const std::uint8_t> s) {
  if (!ready() || curveContext(curve) == nullptr) return false;
  const Bytes& order = curveOrder(curve);
  if (!inSignatureRange(r, order) || !inSignatureRange(s, order)) return false;
  if (!isOnCurve(curve, q)) return false;

  Bytes encoded{0x04};
  encoded.insert(encoded.end(), q.x.begin(), q.x.end());
  encoded.insert(encoded.end(), q.y.begin(), q.y.end());
  gcry_sexp_t raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(public-key (ecc (curve %s)(q %b)))", curveName(curve),
                      static_cast<int>(encoded.size()), encoded.data()) != 0)
    return false;
  const Sexp key(raw);

  const Mpi rValue = toMpi(stripLeadingZeros(r)), sValue = toMpi(stripLeadingZeros(s));
  raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(sig-val (ecdsa (r %m)(s %m)))", rValue.get(),
                      sValue.get()) != 0)
    return false;
  const Sexp signature(raw);
  const Sexp data = digestData(digest);
  return data && gcry_pk_verify(signature.get(), data.get(), key.get()) == 0;
}

}  // namespace qm::crypto
