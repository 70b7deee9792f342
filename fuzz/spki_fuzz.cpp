// SPDX-License-Identifier: ISC
// The SubjectPublicKeyInfo reader over any bytes. An ECDSA key it accepts must
// write and read back as the same curve and point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "keys/spki.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto key = qm::keys::readPublicKeyInfo(std::span(data, size));
  if (!key) {
    if (key.error().message.empty()) std::abort();
    return 0;
  }
  const auto* ecdsa = std::get_if<qm::keys::EcdsaPublicKey>(&*key);
  if (ecdsa == nullptr) return 0;
  const auto der = qm::keys::writePublicKeyInfo(*ecdsa);
  if (!der) std::abort();
  const auto again = qm::keys::readPublicKeyInfo(*der);
  const auto* back = again ? std::get_if<qm::keys::EcdsaPublicKey>(&*again) : nullptr;
  if (back == nullptr || back->curve != ecdsa->curve || back->q.x != ecdsa->q.x ||
      back->q.y != ecdsa->q.y) {
    std::abort();
  }
  return 0;
}
