// SPDX-License-Identifier: ISC
// The signature text reader over any text. Halves it accepts, written in the
// shortest form, must read back as the same numbers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "keys/signature_text.h"

namespace {

std::span<const std::uint8_t> shortest(const qm::crypto::Bytes& bytes) {
  const auto first =
      std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  return {first, bytes.end()};
}

bool sameNumber(const qm::crypto::Bytes& a, const qm::crypto::Bytes& b) {
  return std::ranges::equal(shortest(a), shortest(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto halves = qm::keys::readSignatureText(text);
  if (!halves) {
    if (halves.error().message.empty()) std::abort();
    return 0;
  }
  const std::string written =
      qm::keys::writeSignatureText(shortest(halves->r), shortest(halves->s));
  const auto again = qm::keys::readSignatureText(written);
  if (!again || !sameNumber(again->r, halves->r) || !sameNumber(again->s, halves->s)) std::abort();
  return 0;
}
