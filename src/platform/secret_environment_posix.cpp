// SPDX-License-Identifier: ISC
#include <stdlib.h>

#include <cstring>

#include "platform/secret_environment.h"

namespace qm::platform {

std::optional<WipedString> takeEnvironment(const char* name) {
  char* value = ::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::size_t size = std::strlen(value);
  WipedString taken;
  taken.reserve(size);
  taken.append(value, size);
  // The text lives in the environment block (the process's first stack pages
  // or setenv's heap copy): zeroed there before the name goes.
  wipeMemory(value, size);
  (void)::unsetenv(name);
  return taken;
}

}  // namespace qm::platform
