// SPDX-License-Identifier: ISC
#include "crypto/nonce.h"

#include <gmp.h>
#include <nettle/hmac.h>

#include <algorithm>
#include <bit>

#include "crypto/constant_time.h"
#include "crypto/library.h"

namespace qm::crypto {

using namespace library;

namespace {

// The bit length of n: 224, 256, 384 or 521.
std::size_t orderBits(Curve curve) {
  const Bytes& order = curveOrder(curve);
  // Relies on the order having no leading zero byte. For P-521 it has 66 bytes and starts with
  // 0x01, so 528 − 7 = 521.
  return 8 * order.size() - static_cast<std::size_t>(std::countl_zero(order.front()));
}

// bits2octets: the leftmost bits of the digest reduced modulo n. Below 2^qlen,
// so one subtraction of n at most.
WipedBytes digestOctets(Curve curve, const Digest& digest) {
  WipedBytes z = leftmostBits(curve, digest);
  const Bytes& order = curveOrder(curve);
  if (lessThan(z, order)) return z;
  const std::size_t limbs = limbCount(curve);
  Limbs value(limbs), n(limbs), reduced(limbs);
  toLimbs(value, z);
  toLimbs(n, order);
  (void)mpn_sub_n(reduced.data(), value.data(), n.data(), static_cast<mp_size_t>(limbs));
  // z already has the curve's size, so the reduced value is written over it with its leading zeros
  // kept.
  toBytes(z, reduced);
  return z;
}

class Hmac {
 public:
  explicit Hmac(std::span<const std::uint8_t> key) {
    hmac_sha256_set_key(&context_, key.size(), key.data());
  }
  // The context holds state derived from the key, which would otherwise stay behind on the stack.
  ~Hmac() { wipeMemory(&context_, sizeof context_); }
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;
  void update(std::span<const std::uint8_t> bytes) {
    hmac_sha256_update(&context_, bytes.size(), bytes.data());
  }
  void digest(std::span<std::uint8_t, SHA256_DIGEST_SIZE> out) {
    hmac_sha256_digest(&context_, out.size(), out.data());
  }

 private:
  hmac_sha256_ctx context_{};
};

}  // namespace

WipedBytes leftmostBits(Curve curve, std::span<const std::uint8_t> bytes) {
  const std::size_t size = curveSize(curve);
  const std::size_t qlen = orderBits(curve);
  WipedBytes out(size, 0);
  if (8 * bytes.size() <= qlen) {
    // A short input is a smaller number, not a left-aligned one: a 32-byte digest on P-384 gets 16
    // zero bytes in front.
    std::copy(bytes.begin(), bytes.end(), out.end() - static_cast<std::ptrdiff_t>(bytes.size()));
    return out;
  }
  // The first `size` bytes hold the qlen bits and 8·size − qlen more on the right.
  const unsigned shift = static_cast<unsigned>(8 * size - qlen);
  for (std::size_t i = size; i-- > 0;) {
    const unsigned high = i > 0 ? bytes[i - 1] : 0u;
    // Each byte takes its low bits from its own position and its high bits from the byte before.
    // On P-521 the shift is 7, so FF 80 at the start becomes 01 FF. With a shift of 0, high << 8
    // falls outside the byte and the input is copied unchanged.
    out[i] = static_cast<std::uint8_t>((bytes[i] >> shift) | (high << (8 - shift)));
  }
  return out;
}

NonceGenerator::NonceGenerator(Curve curve, std::span<const std::uint8_t> d, const Digest& digest,
                               std::span<const std::uint8_t> additionalData)
    : curve_(curve) {
  const WipedBytes h = digestOctets(curve, digest);
  key_.fill(0x00);
  value_.fill(0x01);
  const std::span<const std::uint8_t> seed[] = {d, h, additionalData};
  // The two passes differ in their separator, and the second runs on the K and V the first left
  // behind, so their order matters.
  update(0x00, seed);
  update(0x01, seed);
}

NonceGenerator::~NonceGenerator() {
  wipeMemory(key_.data(), key_.size());
  wipeMemory(value_.data(), value_.size());
}

void NonceGenerator::update(std::uint8_t separator,
                            std::span<const std::span<const std::uint8_t>> parts) {
  {
    // The old K is absorbed here, so digest can write the new K over key_. The scope ends before
    // refreshV, which must compute V under the new K.
    Hmac mac(key_);
    mac.update(value_);
    mac.update(std::span(&separator, 1));
    for (const auto part : parts) mac.update(part);
    mac.digest(key_);
  }
  refreshV();
}

void NonceGenerator::refreshV() {
  Hmac mac(key_);
  mac.update(value_);
  mac.digest(value_);
}

WipedBytes NonceGenerator::next() {
  // Rounded up to whole 256-bit blocks: one for P-224 and P-256, two for P-384, three for P-521
  // ((521 + 255) / 256).
  const std::size_t blocks = (orderBits(curve_) + 255) / 256;
  WipedBytes t(blocks * value_.size());
  for (;;) {
    // Skipped only before the very first candidate. A retry in this loop and a later call both
    // take this step, which changes K and V so that the same candidate does not come back.
    if (started_) update(0x00, {});
    started_ = true;
    for (std::size_t b = 0; b < blocks; ++b) {
      refreshV();
      std::copy(value_.begin(), value_.end(), t.begin() + static_cast<std::ptrdiff_t>(b * 32));
    }
    WipedBytes k = leftmostBits(curve_, t);
    if (isNonZeroBelow(k, curveOrder(curve_))) return k;
  }
}

}  // namespace qm::crypto
