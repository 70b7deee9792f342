// SPDX-License-Identifier: ISC
// SHA-256 of a file, streamed so that memory stays the same for any size.
#include "keys/file_digest.h"

#include <array>
#include <cstddef>
#include <memory>
#include <span>

#include "platform/platform.h"

namespace qm::keys {

namespace {

// On the heap: a stack frame this large is probed page by page as it is
// entered (stack clash protection), which faults in the whole buffer for a
// file of a few bytes; heap pages come in only where a read writes.
// Aligned to a page: the kernel copies the cached file into it, and into a
// buffer 16 bytes past a cache line, where malloc puts a large block, that
// copy took three to four times as long (perf on AMD EPYC).
struct alignas(4096) LargeBuffer {
  std::array<std::uint8_t, kFileReadSize> bytes;
};

}  // namespace

Result<crypto::Digest> getFileSha256(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return std::unexpected(file.error());
  crypto::Sha256 hash;
  // Reads start in one page on the stack, and only a file that fills it gets
  // the large buffer: that block is mapped afresh and given back for every
  // file, which cost a tiny `sign` a tenth of a millisecond (six more page
  // faults) against one of 32 KiB from the heap.
  alignas(64) std::array<std::uint8_t, kFirstReadSize> first;
  std::span<std::uint8_t> chunk(first);
  std::unique_ptr<LargeBuffer> large;
  for (;;) {
    auto n = file->read(chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    hash.update(chunk.first(*n));
    if (!large && *n == chunk.size()) {
      large = std::make_unique_for_overwrite<LargeBuffer>();
      chunk = large->bytes;
    }
  }
  return hash.finish();
}

}  // namespace qm::keys
