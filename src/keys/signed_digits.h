// SPDX-License-Identifier: ISC
// A public scalar in signed binary digits with few non-zero ones (the
// width-w non-adjacent form): a product k·P then costs a doubling per bit but
// an addition only about every w+1 bits.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qm::crypto {

// The digits d_i of k, least significant first, with k = Σ d_i·2^i. Every
// non-zero digit is odd and lies strictly between −2^(width−1) and
// 2^(width−1), and at least width−1 zero digits follow it. k is big-endian;
// width is from 2 to 7 (any other gives no digits). The work depends on k's
// bits: public scalars only.
std::vector<std::int8_t> signedDigits(std::span<const std::uint8_t> k, int width);

}  // namespace qm::crypto
