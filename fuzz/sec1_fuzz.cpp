// SPDX-License-Identifier: ISC
// The SEC 1 reader over any bytes. A key it accepts must have a public point
// and write and read back as the same curve and scalar.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

#include "keys/sec1.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = qm::keys::readEcPrivateKey(std::span(data, size));
  if (!read) {
    if (read.error().message.empty()) std::abort();
    return 0;
  }
  const auto key = qm::keys::keyPairOf(std::move(*read));
  if (!key) std::abort();
  const auto der = qm::keys::writeEcPrivateKey(*key);
  if (!der) std::abort();
  const auto again = qm::keys::readEcPrivateKey(*der);
  if (!again || again->curve != key->curve || again->d != key->d) std::abort();
  return 0;
}
