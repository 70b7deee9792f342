// SPDX-License-Identifier: ISC
// The program's one seam to the crypto library: curve parameters, point
// checks, d·G, random scalars, SHA-256 and ECDSA over big-endian bytes. It
// knows no file format, and no file outside src/crypto/ includes the
// library's headers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/wiped.h"

namespace qm::crypto {

using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

// A private scalar, big-endian; its memory is wiped when released.
using SecretScalar = WipedBytes;

enum class Curve { p224, p256, p384, p521 };

// Byte length of a coordinate, of the field prime and of the order: 28, 32, 48, 66.
std::size_t curveSize(Curve curve);
// Big-endian, exactly curveSize bytes.
const Bytes& curveOrder(Curve curve);
const Bytes& curvePrime(Curve curve);

// Affine point, each coordinate big-endian and exactly curveSize bytes.
struct Point {
  Bytes x, y;
};

// True when x and y are below the field prime and (x, y) lies on the curve.
bool isOnCurve(Curve curve, const Point& point);

// d·G for 1 ≤ d < n (d may carry leading zero bytes).
Result<Point> multiplyBase(Curve curve, const SecretScalar& d);

// A uniformly random scalar 1 ≤ d < n from the system's random source,
// exactly curveSize bytes.
Result<SecretScalar> randomScalar(Curve curve);

// Streaming SHA-256 (uses the processor's SHA instructions where present).
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  Digest finish();

 private:
  // The library's state, kept here so that hashing allocates nothing.
  alignas(8) std::array<std::byte, 128> state_;
};

Digest sha256(std::span<const std::uint8_t> bytes);

// r and s as unsigned big-endian integers, shortest form (no leading zero byte).
struct Signature {
  Bytes r, s;
};

// ECDSA over a SHA-256 digest with a hedged nonce: k comes from the
// deterministic generator of RFC 6979 (HMAC-SHA256 over the key and the
// digest) with 32 fresh bytes of the system's random source as its additional
// data, so neither a weak random source nor a repeated one alone decides k,
// and two signatures of one digest differ. P-224 uses the leftmost 224 bits
// of the digest. A failing random source is the error.
Result<Signature> sign(Curve curve, const SecretScalar& d, const Digest& digest);

// The same with the additional data given: empty gives RFC 6979's
// deterministic signature.
Result<Signature> sign(Curve curve, const SecretScalar& d, const Digest& digest,
                       std::span<const std::uint8_t> additionalData);

// Never fails: any malformed or out-of-range input is simply "false".
// r and s are unsigned big-endian of any length (leading zeros allowed).
bool verify(Curve curve, const Point& q, const Digest& digest, std::span<const std::uint8_t> r,
            std::span<const std::uint8_t> s);

}  // namespace qm::crypto
