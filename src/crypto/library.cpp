// SPDX-License-Identifier: ISC
#include "crypto/library.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "crypto/memory.h"
#include "platform/platform.h"

namespace qm::crypto {

namespace memory {

// Gives GMP heap functions that wipe a block before freeing it, and moves numbers between
// big-endian bytes and limbs. The heap functions belong together: release and reallocate rely on
// GMP passing back the size a block was requested with. useWipingMemory installs them for the
// whole process, so it must run before GMP allocates anything they will later free. Both
// conversions count bits upwards from the last byte, the least significant one.
void* allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    // A fixed line written as it is: building a failure line (the time, a
    // string) could itself need memory.
    platform::writeStderr(std::string_view(kOutOfMemory, sizeof kOutOfMemory - 1));
    std::abort();
  }
  return p;
}

void release(void* block, std::size_t size) {
  if (block == nullptr) return;
  wipeMemory(block, size);
  std::free(block);
}

}  // namespace memory

namespace library {

using memory::allocate;
using memory::release;

namespace {

// A copy instead of realloc, so the old block is wiped before it goes back.
void* reallocate(void* p, std::size_t oldSize, std::size_t newSize) {
  void* moved = allocate(newSize);
  // The smaller size bounds the copy: shrinking from 64 to 16 bytes copies 16, growing from 16 to
  // 64 also copies 16 and leaves the rest unset.
  if (p != nullptr) std::memcpy(moved, p, oldSize < newSize ? oldSize : newSize);
  release(p, oldSize);
  return moved;
}

}  // namespace

const ecc_curve* eccCurve(Curve curve) {
  switch (curve) {
    case Curve::p224: return nettle_get_secp_224r1();
    case Curve::p256: return nettle_get_secp_256r1();
    case Curve::p384: return nettle_get_secp_384r1();
    case Curve::p521: return nettle_get_secp_521r1();
  }
  return nettle_get_secp_256r1();
}

std::size_t limbCount(Curve curve) { return static_cast<std::size_t>(ecc_size(eccCurve(curve))); }

void toLimbs(std::span<mp_limb_t> out, std::span<const std::uint8_t> bytes) {
  for (mp_limb_t& limb : out) limb = 0;
  std::size_t bit = 0;
  for (std::size_t i = bytes.size(); i-- > 0; bit += 8) {
    const std::size_t limb = bit / GMP_NUMB_BITS;
    // The cast comes before the shift because a byte would otherwise be shifted as an int, too
    // narrow for a 64-bit limb. With 64-bit limbs, the ninth byte from the end has bit = 64 and
    // lands in limb 1, unshifted.
    if (limb < out.size()) out[limb] |= static_cast<mp_limb_t>(bytes[i]) << (bit % GMP_NUMB_BITS);
  }
}

void toBytes(std::span<std::uint8_t> out, std::span<const mp_limb_t> limbs) {
  std::size_t bit = 0;
  for (std::size_t i = out.size(); i-- > 0; bit += 8) {
    const std::size_t limb = bit / GMP_NUMB_BITS;
    out[i] = limb < limbs.size() ? static_cast<std::uint8_t>(limbs[limb] >> (bit % GMP_NUMB_BITS))
                                 : std::uint8_t{0};
  }
}

std::span<const std::uint8_t> lowBytes(std::span<const std::uint8_t> number, std::size_t size) {
  return number.size() > size ? number.last(size) : number;
}

void useWipingMemory() {
  // The static's initialiser runs once, even with concurrent first calls.
  static const bool installed = [] {
    mp_set_memory_functions(allocate, reallocate, release);
    return true;
  }();
  (void)installed;
}

}  // namespace library

}  // namespace qm::crypto
