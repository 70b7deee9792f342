// SPDX-License-Identifier: ISC
// Shared by the crypto_*.cpp files alone: owners for the library's objects,
// conversions between big-endian bytes and the library's integers, and the
// per-curve state. It names the library's types without including its header,
// so nothing outside those files sees the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "keys/crypto.h"

struct gcry_mpi;
struct gcry_mpi_point;
struct gcry_context;
struct gcry_sexp;

namespace qm::crypto::gcrypt {

struct Release {
  void operator()(gcry_mpi* p) const noexcept;
  void operator()(gcry_mpi_point* p) const noexcept;
  void operator()(gcry_sexp* p) const noexcept;
};
using Mpi = std::unique_ptr<gcry_mpi, Release>;
using MpiPoint = std::unique_ptr<gcry_mpi_point, Release>;
using Sexp = std::unique_ptr<gcry_sexp, Release>;

// True once the library is set up (sets it up on first use).
bool ready();

// Unsigned big-endian bytes to an integer; bytes in secure memory give a
// secure integer. No bytes give zero.
Mpi toMpi(std::span<const std::uint8_t> bytes);
// Unsigned big-endian, no leading zero byte (zero gives no bytes).
Bytes toShortest(gcry_mpi* m);
// Unsigned big-endian filled on the left to exactly size bytes; empty when
// the value does not fit.
Bytes toFixed(gcry_mpi* m, std::size_t size);

std::span<const std::uint8_t> stripLeadingZeros(std::span<const std::uint8_t> bytes);

// The library's name of the curve, e.g. "NIST P-256".
const char* curveName(Curve curve);
// The library's context for the curve, made on first use; null if the
// library does not know the curve.
gcry_context* curveContext(Curve curve);

// Success when the library knows the curve and 1 ≤ d ≤ n−1.
Result<void> checkScalar(Curve curve, std::span<const std::uint8_t> d);

}  // namespace qm::crypto::gcrypt
