// SPDX-License-Identifier: ISC
// SHA-256 of a file, streamed so that memory stays the same for any size.
#include "keys/file_digest.h"

#include <array>

#include "platform/platform.h"

namespace qm::keys {

Result<crypto::Digest> getFileSha256(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return std::unexpected(file.error());
  crypto::Sha256 hash;
  std::array<std::uint8_t, 32768> buffer;
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    hash.update(std::span<const std::uint8_t>(buffer).first(*n));
  }
  return hash.finish();
}

}  // namespace qm::keys
