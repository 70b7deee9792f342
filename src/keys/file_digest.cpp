// SPDX-License-Identifier: ISC
// SHA-256 of a file, streamed so that memory stays the same for any size.
#include "keys/file_digest.h"

#include <array>
#include <cstddef>
#include <memory>
#include <span>

#include "platform/platform.h"

namespace qm::keys {

Result<crypto::Digest> getFileSha256(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return std::unexpected(file.error());
  crypto::Sha256 hash;
  // On the heap: a stack frame this large is probed page by page as it is
  // entered (stack clash protection), which faults in the whole buffer for a
  // file of a few bytes; heap pages come in only where a read writes.
  // Aligned to a page: the kernel copies the cached file into it, and into
  // a buffer 16 bytes past a cache line, where malloc puts a large block,
  // that copy took three to four times as long (perf on AMD EPYC).
  struct alignas(4096) Buffer {
    std::array<std::uint8_t, kFileReadSize> bytes;
  };
  const auto buffer = std::make_unique_for_overwrite<Buffer>();
  const std::span<std::uint8_t> chunk(buffer->bytes);
  for (;;) {
    auto n = file->read(chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    hash.update(chunk.first(*n));
  }
  return hash.finish();
}

}  // namespace qm::keys
