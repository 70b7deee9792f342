// SPDX-License-Identifier: ISC
// Comparisons of numbers that may be private scalars: no branch and no memory
// access depends on their values, only on their lengths.
#pragma once

#include <cstdint>
#include <span>

namespace qm::crypto {

// Unsigned big-endian numbers of any lengths; the shorter one counts as filled
// with zero bytes on the left.
bool lessThan(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
bool isZero(std::span<const std::uint8_t> a);

// 1 ≤ v ≤ n−1, the range of a scalar or a signature half on a curve of order
// n. Both comparisons always run, so whether v is zero or too large is not
// told apart by the time taken.
bool isNonZeroBelow(std::span<const std::uint8_t> v, std::span<const std::uint8_t> n);

}  // namespace qm::crypto
