// SPDX-License-Identifier: ISC
// The random source of the seam tests: answers given in advance, one per
// request, then the kernel's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::test {

struct RandomAnswer {
  std::vector<std::uint8_t> bytes;  // given as they are, at most what was asked
  int error = 0;                    // else this failure (errno)
};

// Replaces whatever was scripted before.
void scriptRandom(std::vector<RandomAnswer> answers);
// Requests since the last script, and whether all of it was used.
std::size_t randomRequests();
bool scriptUsedUp();

}  // namespace qm::test
