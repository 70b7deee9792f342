// SPDX-License-Identifier: ISC
// The program's one seam to the crypto library (libgcrypt): curve parameters,
// scalar multiplication, point checks, random scalars, SHA-256, ECDSA.
// No other file includes the library's header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

struct gcry_md_handle;

namespace qm::crypto {

using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

// Prepares the library once per process: version check, secure memory without
// its warnings, library messages kept off standard error. Idempotent.
Result<void> initialise();

// How the program ends when the library meets a failure it cannot hand back
// as a value (its random source refused, secure memory exhausted): report is
// given one message that names the cause ("random source: ...") and must not
// return. Without one the process aborts.
using FatalReport = void (*)(std::string_view message);
void setFatalReport(FatalReport report);

// The library's random generator, as found when it is set up. Only the
// standard generator lets the digest and the key be stirred into the pool that
// a nonce is drawn from; the others (the FIPS generator, the system's own, and
// any generator in FIPS mode) ignore added bytes, so there a nonce comes from
// the system's randomness alone.
enum class RandomGenerator { standard, fips, system, other };
struct RandomSetup {
  RandomGenerator generator = RandomGenerator::other;
  bool fipsMode = false;
  bool hedgesNonce() const { return generator == RandomGenerator::standard && !fipsMode; }
};
const RandomSetup& randomSetup();

// Memory for secret scalars: the library's locked, wiped-on-free pool, which also
// makes it take its constant-time paths for them.
void* secureAllocate(std::size_t n);
void secureFree(void* p, std::size_t n) noexcept;

template <class T>
struct SecureAllocator {
  using value_type = T;
  SecureAllocator() = default;
  template <class U>
  SecureAllocator(const SecureAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(secureAllocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { secureFree(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const SecureAllocator<U>&) const noexcept {
    return true;
  }
};

// A private scalar, big-endian, in secure memory.
using SecretScalar = std::vector<std::uint8_t, SecureAllocator<std::uint8_t>>;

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

// A uniformly random scalar 1 ≤ d < n from the strong random generator,
// exactly curveSize bytes.
Result<SecretScalar> randomScalar(Curve curve);

// Streaming SHA-256 (uses the processor's SHA instructions where present).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  Digest finish();

 private:
  gcry_md_handle* handle_;
};

Digest sha256(std::span<const std::uint8_t> bytes);

// r and s as unsigned big-endian integers, shortest form (no leading zero byte).
struct Signature {
  Bytes r, s;
};

// ECDSA over a SHA-256 digest with a random nonce, hedged where the generator
// allows it (randomSetup): fresh system randomness, the key and the digest all
// feed the nonce. P-224 uses the leftmost 224 bits of the digest.
Result<Signature> sign(Curve curve, const SecretScalar& d, const Digest& digest);

// Never fails: any malformed or out-of-range input is simply "false".
// r and s are unsigned big-endian of any length (leading zeros allowed).
bool verify(Curve curve, const Point& q, const Digest& digest, std::span<const std::uint8_t> r,
            std::span<const std::uint8_t> s);

}  // namespace qm::crypto
