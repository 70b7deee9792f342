// SPDX-License-Identifier: ISC
// The SEC 1 reader over any bytes. A key it accepts must write and read back
// as the same curve and scalar.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "keys/sec1.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto key = qm::keys::readEcPrivateKey(std::span(data, size));
  if (!key) {
    if (key.error().message.empty()) std::abort();
    return 0;
  }
  const auto der = qm::keys::writeEcPrivateKey(*key);
  if (!der) std::abort();
  const auto again = qm::keys::readEcPrivateKey(*der);
  if (!again || again->curve != key->curve || again->q.x != key->q.x || again->q.y != key->q.y) {
    std::abort();
  }
  return 0;
}
