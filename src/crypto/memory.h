// SPDX-License-Identifier: ISC
// The memory functions the crypto library is given (see useWipingMemory).
#pragma once

#include <cstddef>

namespace qm::crypto::memory {

// A block of at least one byte. The library has no way to take back a
// failure, so when there is no memory the run ends here: the line
// kOutOfMemory on standard error, then abort.
void* allocate(std::size_t size);
// Wipes the block's size bytes, then frees it.
void release(void* block, std::size_t size);

inline constexpr char kOutOfMemory[] = "quillmar: out of memory\n";

}  // namespace qm::crypto::memory
