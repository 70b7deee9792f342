// SPDX-License-Identifier: ISC
// The PEM reader over any content. A block it finds, written back in the strict
// form, must read as the same label and bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keys/pem.h"

namespace {

// Labels the writer can put on a BEGIN line that the reader gives back
// unchanged: no dashes, no line ends, no trailing blanks.
bool roundTrips(std::string_view label) {
  if (!label.empty() && label.back() == ' ') return false;
  for (const char c : label) {
    if (c == '-' || c == '\n' || c == '\r' || c == '\t') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const auto block = qm::keys::readPem(content);
  if (!block || !roundTrips(block->type)) return 0;
  const auto text = qm::keys::writePem(block->type, block->bytes);
  const auto again = qm::keys::readPem(std::string_view(text.data(), text.size()));
  if (!again || again->type != block->type || again->bytes != block->bytes ||
      !again->headers.empty()) {
    std::abort();
  }
  return 0;
}
