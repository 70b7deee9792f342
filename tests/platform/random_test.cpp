// SPDX-License-Identifier: ISC
// The system's random source fills every byte it is asked for, in one call
// however large the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace qm::platform {
namespace {

TEST(FillRandom, FillsBuffersOfAnySizeWithFreshBytes) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{32}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> first(size, 0), second(size, 0);
    ASSERT_TRUE(fillRandom(first));
    ASSERT_TRUE(fillRandom(second));
    if (size < 32) continue;
    EXPECT_NE(first, second);
    // A megabyte left partly unwritten would keep a run of its zeros.
    const auto zeros = std::ranges::count(first, 0);
    EXPECT_LT(zeros, static_cast<std::ptrdiff_t>(size / 128 + 16));
  }
}

}  // namespace
}  // namespace qm::platform
