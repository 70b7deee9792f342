// SPDX-License-Identifier: ISC
#include <sys/random.h>

#include "platform/random_source.h"

namespace qm::platform {

long requestRandom(std::uint8_t* buffer, std::size_t size) {
  // Blocks only until the kernel's generator is first seeded at boot.
  return ::getrandom(buffer, size, 0);
}

}  // namespace qm::platform
