// SPDX-License-Identifier: ISC
// ECDSA over a SHA-256 digest: signing by libgcrypt, verification on the
// library's point arithmetic.
#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "keys/constant_time.h"
#include "keys/crypto.h"
#include "keys/crypto_gcrypt.h"
#include "keys/signed_digits.h"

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

// Verification works on public values only, so it may branch on them: the
// two products of u1·G + u2·Q are taken in one pass over signed digits, one
// doubling per bit for both and an addition per non-zero digit of either,
// where the library's own verification takes them one after the other with
// an addition per set bit. That is about 40 % less work on every curve.
constexpr int kDigitWidth = 5;
constexpr std::size_t kOddMultiples = std::size_t{1} << (kDigitWidth - 2);

struct Product {
  Bytes scalar;  // big-endian
  gcry_mpi_point* point;
};

// P, 3P, …, 15P, then their negatives (x, −y, z) in the same order.
std::vector<MpiPoint> oddMultiples(gcry_mpi_point* p, gcry_ctx_t context, gcry_mpi* prime) {
  std::vector<MpiPoint> table;
  table.reserve(2 * kOddMultiples);
  const MpiPoint twice(gcry_mpi_point_new(0));
  gcry_mpi_ec_dup(twice.get(), p, context);
  table.emplace_back(gcry_mpi_point_copy(p));
  for (std::size_t i = 1; i < kOddMultiples; ++i) {
    table.emplace_back(gcry_mpi_point_new(0));
    gcry_mpi_ec_add(table[i].get(), table[i - 1].get(), twice.get(), context);
  }
  const Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0)), z(gcry_mpi_new(0)), zero(gcry_mpi_new(0));
  for (std::size_t i = 0; i < kOddMultiples; ++i) {
    gcry_mpi_point_get(x.get(), y.get(), z.get(), table[i].get());
    gcry_mpi_subm(y.get(), zero.get(), y.get(), prime);
    table.emplace_back(gcry_mpi_point_set(nullptr, x.get(), y.get(), z.get()));
  }
  return table;
}

MpiPoint sumOfProducts(gcry_ctx_t context, gcry_mpi* prime, const std::array<Product, 2>& terms) {
  std::array<std::vector<std::int8_t>, 2> digits;
  std::array<std::vector<MpiPoint>, 2> tables;
  std::size_t length = 0;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    digits[t] = signedDigits(terms[t].scalar, kDigitWidth);
    tables[t] = oddMultiples(terms[t].point, context, prime);
    length = std::max(length, digits[t].size());
  }
  const Mpi zero(gcry_mpi_new(0)), one(gcry_mpi_set_ui(nullptr, 1));
  MpiPoint sum(gcry_mpi_point_set(nullptr, one.get(), one.get(), zero.get()));  // infinity
  bool started = false;
  for (std::size_t i = length; i-- > 0;) {
    if (started) gcry_mpi_ec_dup(sum.get(), sum.get(), context);
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const int digit = i < digits[t].size() ? digits[t][i] : 0;
      if (digit == 0) continue;
      const auto magnitude = static_cast<std::size_t>(digit > 0 ? digit : -digit);
      const std::size_t entry = magnitude / 2 + (digit < 0 ? kOddMultiples : 0);
      gcry_mpi_ec_add(sum.get(), sum.get(), tables[t][entry].get(), context);
      started = true;
    }
  }
  return sum;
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
  // Decided on the bytes, so that no integer is ever built from an oversized input.
  if (!keys::isNonZeroBelow(r, order) || !keys::isNonZeroBelow(s, order)) return false;
  if (!isOnCurve(curve, q)) return false;

  gcry_ctx_t context = curveContext(curve);
  const Mpi n = toMpi(order);
  const Mpi rValue = toMpi(stripLeadingZeros(r)), sValue = toMpi(stripLeadingZeros(s));
  // The digest's leftmost bits, as many as n has: 224 on P-224, as signing
  // takes them.
  const Mpi e = toMpi(digest);
  const unsigned int orderBits = gcry_mpi_get_nbits(n.get());
  if (digest.size() * 8 > orderBits)
    gcry_mpi_rshift(e.get(), e.get(), static_cast<unsigned int>(digest.size() * 8) - orderBits);

  // Valid when x(u1·G + u2·Q) ≡ r (mod n), with w = s⁻¹, u1 = e·w, u2 = r·w.
  const Mpi w(gcry_mpi_new(0)), u1(gcry_mpi_new(0)), u2(gcry_mpi_new(0));
  if (gcry_mpi_invm(w.get(), sValue.get(), n.get()) == 0) return false;
  gcry_mpi_mulm(u1.get(), e.get(), w.get(), n.get());
  gcry_mpi_mulm(u2.get(), rValue.get(), w.get(), n.get());

  const std::size_t size = curveSize(curve);
  const Mpi x = toMpi(q.x), y = toMpi(q.y), one(gcry_mpi_set_ui(nullptr, 1));
  const MpiPoint key(gcry_mpi_point_set(nullptr, x.get(), y.get(), one.get()));
  const MpiPoint base(gcry_mpi_ec_get_point("g", context, 1));
  const std::array<Product, 2> terms{
      {{toFixed(u1.get(), size), base.get()}, {toFixed(u2.get(), size), key.get()}}};
  const MpiPoint sum = sumOfProducts(context, toMpi(curvePrime(curve)).get(), terms);
  // The point at infinity has no x, and verifies nothing.
  const Mpi sumX(gcry_mpi_new(0));
  if (gcry_mpi_ec_get_affine(sumX.get(), nullptr, sum.get(), context) != 0) return false;
  gcry_mpi_mod(sumX.get(), sumX.get(), n.get());
  return gcry_mpi_cmp(sumX.get(), rValue.get()) == 0;
}

}  // namespace qm::crypto
