// SPDX-License-Identifier: ISC
// SHA-256 by nettle, which picks the processor's SHA instructions at run time
// where it was built to.
#include <nettle/sha2.h>

#include <new>

#include "crypto/crypto.h"

namespace qm::crypto {

namespace {

static_assert(sizeof(sha256_ctx) <= 128 && alignof(sha256_ctx) <= 8);

sha256_ctx* context(std::array<std::byte, 128>& state) {
  return std::launder(reinterpret_cast<sha256_ctx*>(state.data()));
}

}  // namespace

Sha256::Sha256() : state_{} { sha256_init(new (state_.data()) sha256_ctx); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) sha256_update(context(state_), bytes.size(), bytes.data());
}

Digest Sha256::finish() {
  Digest digest{};
  // Also starts the hash afresh.
  sha256_digest(context(state_), digest.size(), digest.data());
  return digest;
}

Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

}  // namespace qm::crypto
