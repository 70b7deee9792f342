// SPDX-License-Identifier: ISC
// The nonce generator of RFC 6979 (section 3.2, HMAC-DRBG with SHA-256), with
// the additional data of its section 3.6.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/wiped.h"
#include "crypto/crypto.h"

namespace qm::crypto {

class NonceGenerator {
 public:
  // d is exactly curveSize bytes and below n. With no additional data the
  // nonces are the RFC's deterministic ones.
  NonceGenerator(Curve curve, std::span<const std::uint8_t> d, const Digest& digest,
                 std::span<const std::uint8_t> additionalData);
  ~NonceGenerator();
  NonceGenerator(const NonceGenerator&) = delete;
  NonceGenerator& operator=(const NonceGenerator&) = delete;

  // The next k, 1 ≤ k ≤ n−1, exactly curveSize bytes. Candidates outside that
  // range are skipped as the RFC says; each call after the first moves on to a
  // new candidate (for when the caller finds k unusable).
  WipedBytes next();

 private:
  using Block = std::array<std::uint8_t, 32>;
  // K = HMAC_K(V || separator || parts...), then V = HMAC_K(V).
  void update(std::uint8_t separator, std::span<const std::span<const std::uint8_t>> parts);
  void refreshV();

  Curve curve_;
  Block key_{}, value_{};
  bool started_ = false;
};

// bits2int of RFC 6979 section 2.3.2: the leftmost qlen bits of the bytes, as
// a number of curveSize bytes (qlen the bit length of n).
WipedBytes leftmostBits(Curve curve, std::span<const std::uint8_t> bytes);

}  // namespace qm::crypto
