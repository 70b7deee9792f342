// SPDX-License-Identifier: ISC
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"
#include "crypto/crypto.h"

namespace qm::keys {

// The size of each read of getFileSha256. Measured on a 256 MiB file in the
// page cache with nettle 3.10 (make bench's figures in docs/development.md):
// every size from 128 KiB to 1 MiB hashes within 2 % of the best, so the
// smallest, which keeps the buffer in the processor's second-level cache
// beside the hash's working set and adds least to the program's memory.
// 32 KiB cost a system call per 32 KiB.
inline constexpr std::size_t kFileReadSize = std::size_t{128} * 1024;
// The first reads, until one fills it; a smaller file needs no more.
inline constexpr std::size_t kFirstReadSize = 4096;

// SHA-256 of a file's bytes, streamed through one buffer of kFirstReadSize,
// then, once a read fills it, one of kFileReadSize.
Result<crypto::Digest> getFileSha256(const std::string& path);

}  // namespace qm::keys
