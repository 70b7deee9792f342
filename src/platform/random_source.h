// SPDX-License-Identifier: ISC
// The system's random source as one request at a time, under fillRandom
// (POSIX). It has a file of its own so that a test program can link a
// scripted source in its place: short answers, interruptions, failures and
// chosen bytes, which the kernel gives only when it likes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::platform {

// Fills up to size bytes: how many it gave, or -1 with errno set.
long requestRandom(std::uint8_t* buffer, std::size_t size);

}  // namespace qm::platform
