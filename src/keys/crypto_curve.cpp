// SPDX-License-Identifier: ISC
// Curve parameters, point checks, d·G and random scalars on libgcrypt.
#include <gcrypt.h>

#include <array>
#include <optional>
#include <string>

#include "base/wiped.h"
#include "keys/constant_time.h"
#include "keys/crypto.h"
#include "keys/crypto_gcrypt.h"

namespace qm::crypto {

using namespace gcrypt;

namespace {

struct CurveState {
  gcry_ctx_t context = nullptr;  // kept for the life of the process
  Bytes order, prime;
};

CurveState loadCurve(Curve curve) {
  CurveState state;
  if (!ready() || gcry_mpi_ec_new(&state.context, nullptr, curveName(curve)) != 0) {
    state.context = nullptr;
    return state;
  }
  const Mpi n(gcry_mpi_ec_get_mpi("n", state.context, 1));
  const Mpi p(gcry_mpi_ec_get_mpi("p", state.context, 1));
  if (n) state.order = toFixed(n.get(), curveSize(curve));
  if (p) state.prime = toFixed(p.get(), curveSize(curve));
  return state;
}

// Loaded on first use only: a command touches one curve at most, and every
// curve loaded costs start-up time.
const CurveState& curveState(Curve curve) {
  static std::array<std::optional<CurveState>, 4> states;
  auto& slot = states[static_cast<std::size_t>(curve)];
  if (!slot) slot = loadCurve(curve);
  return *slot;
}

std::unexpected<Error> unknownCurve(Curve curve) {
  return fail(std::string("libgcrypt does not know the curve ") + curveName(curve));
}

}  // namespace

const char* gcrypt::curveName(Curve curve) {
  switch (curve) {
    case Curve::p224: return "NIST P-224";
    case Curve::p256: return "NIST P-256";
    case Curve::p384: return "NIST P-384";
    case Curve::p521: return "NIST P-521";
  }
  return "";
}

gcry_context* gcrypt::curveContext(Curve curve) { return curveState(curve).context; }

Result<void> gcrypt::checkScalar(Curve curve, std::span<const std::uint8_t> d) {
  if (auto ok = initialise(); !ok) return ok;
  if (curveContext(curve) == nullptr) return unknownCurve(curve);
  if (!keys::isNonZeroBelow(d, curveOrder(curve))) return fail("private scalar out of range");
  return {};
}

std::size_t curveSize(Curve curve) {
  switch (curve) {
    case Curve::p224: return 28;
    case Curve::p256: return 32;
    case Curve::p384: return 48;
    case Curve::p521: return 66;
  }
  return 0;
}

const Bytes& curveOrder(Curve curve) { return curveState(curve).order; }
const Bytes& curvePrime(Curve curve) { return curveState(curve).prime; }

bool isOnCurve(Curve curve, const Point& point) {
  const std::size_t size = curveSize(curve);
  gcry_ctx_t context = curveContext(curve);
  if (context == nullptr || point.x.size() != size || point.y.size() != size) return false;
  // The library reduces coordinates modulo p; x + p must not pass for x.
  const Bytes& prime = curvePrime(curve);
  if (!keys::lessThan(point.x, prime) || !keys::lessThan(point.y, prime)) return false;
  const Mpi x = toMpi(point.x), y = toMpi(point.y), one(gcry_mpi_set_ui(nullptr, 1));
  const MpiPoint p(gcry_mpi_point_set(nullptr, x.get(), y.get(), one.get()));
  return gcry_mpi_ec_curve_point(p.get(), context) != 0;
}

Result<Point> multiplyBase(Curve curve, const SecretScalar& d) {
  if (auto ok = checkScalar(curve, d); !ok) return std::unexpected(ok.error());
  gcry_ctx_t context = curveContext(curve);
  const Mpi scalar = toMpi(d);  // secure, since d lives in secure memory
  const MpiPoint base(gcry_mpi_ec_get_point("g", context, 1));
  const MpiPoint product(gcry_mpi_point_new(0));
  gcry_mpi_ec_mul(product.get(), scalar.get(), base.get(), context);
  const Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
  if (gcry_mpi_ec_get_affine(x.get(), y.get(), product.get(), context) != 0)
    return fail("private scalar out of range");
  const std::size_t size = curveSize(curve);
  return Point{toFixed(x.get(), size), toFixed(y.get(), size)};
}

Result<SecretScalar> randomScalar(Curve curve) {
  if (auto ok = initialise(); !ok) return std::unexpected(ok.error());
  const std::size_t size = curveSize(curve);
  const Bytes& order = curveOrder(curve);
  if (order.size() != size) return unknownCurve(curve);
  // Rejection sampling keeps the scalar uniform below n. One try fails with a
  // chance of about 2^-32 at worst (P-256), so running out of tries means the
  // random source is broken.
  for (int attempt = 0; attempt < 64; ++attempt) {
    auto* raw = static_cast<std::uint8_t*>(gcry_random_bytes_secure(size, GCRY_VERY_STRONG_RANDOM));
    if (raw == nullptr) break;
    const std::span<const std::uint8_t> fresh(raw, size);
    SecretScalar d(fresh.begin(), fresh.end());
    wipeMemory(raw, size);
    gcry_free(raw);
    // n of P-521 has 521 bits: keeping one bit of the top byte puts nearly
    // every candidate below n.
    if (curve == Curve::p521) d[0] &= 0x01;
    if (keys::isNonZeroBelow(d, order)) return d;
  }
  return fail("random source failed: no scalar below the curve order");
}

}  // namespace qm::crypto
