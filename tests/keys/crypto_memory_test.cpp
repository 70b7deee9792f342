// SPDX-License-Identifier: ISC
// The arithmetic library's memory: a request that cannot be met ends the run
// with one fixed line, written without taking any memory.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>

#include "crypto/memory.h"

namespace qm::crypto {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

#ifndef _WIN32
TEST(CryptoMemory, ARequestThatCannotBeMetEndsTheRunWithOneFixedLine) {
  // The sanitizer's allocator reports such a request itself.
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator answers for malloc";
  // No system gives half the address space in one block.
  EXPECT_EXIT((void)memory::allocate(SIZE_MAX / 2), ::testing::KilledBySignal(SIGABRT),
              "^quillmar: out of memory\n$");
}
#endif

}  // namespace
}  // namespace qm::crypto
