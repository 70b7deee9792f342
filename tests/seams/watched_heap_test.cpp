// SPDX-License-Identifier: ISC
// Every block of the C++ heap that signing frees is zero: the key, the nonce
// and the library's scratch (which ends holding 1/k) are wiped before their
// memory goes back. The global operator new and delete are replaced in this
// program to look at each block as it is freed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "crypto/crypto.h"

namespace {

// Each block carries its size in front of it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

bool watching = false;
std::size_t freedZero = 0, freedNonZero = 0;

void* allocateBlock(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  return block + kHeader;
}

void freeBlock(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  if (watching) {
    const std::size_t size = *reinterpret_cast<std::size_t*>(block);
    bool zero = true;
    for (std::size_t i = 0; i < size; ++i) zero = zero && block[kHeader + i] == 0;
    ++(zero ? freedZero : freedNonZero);
  }
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocateBlock(size); }
void* operator new[](std::size_t size) { return allocateBlock(size); }
void operator delete(void* p) noexcept { freeBlock(p); }
void operator delete[](void* p) noexcept { freeBlock(p); }
void operator delete(void* p, std::size_t) noexcept { freeBlock(p); }
void operator delete[](void* p, std::size_t) noexcept { freeBlock(p); }
// The nothrow forms too. The library's own call the forms above, but a runtime
// that brings every form (AddressSanitizer's does) would hand out blocks
// without the header that then reach the delete above: std::stable_sort's
// buffer is one, and GoogleTest sorts each suite's tests with it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocateBlock(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { freeBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { freeBlock(p); }

namespace qm::crypto {
namespace {

TEST(WatchedHeap, SigningFreesOnlyWipedBlocks) {
  const Digest digest = sha256(std::span<const std::uint8_t>());
  for (const auto curve : {Curve::p224, Curve::p256, Curve::p384, Curve::p521}) {
    SCOPED_TRACE(static_cast<int>(curve));
    auto d = randomScalar(curve);
    ASSERT_TRUE(d);
    freedZero = freedNonZero = 0;
    watching = true;
    {
      // Hedged and deterministic: the signature itself outlives the watch.
      auto hedged = sign(curve, *d, digest);
      auto deterministic = sign(curve, *d, digest, {});
      watching = false;
      ASSERT_TRUE(hedged && deterministic);
    }
    EXPECT_EQ(freedNonZero, 0u);
    // The key's copy, the limbs, the scratch, the nonce's blocks.
    EXPECT_GE(freedZero, 8u);
  }
}

}  // namespace
}  // namespace qm::crypto
