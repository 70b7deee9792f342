// SPDX-License-Identifier: ISC
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/secret_environment.h"

namespace qm::platform {

std::optional<WipedString> takeEnvironment(const char* name) {
  auto value = environment(name);
  if (!value) return std::nullopt;
  WipedString taken;
  taken.reserve(value->size());
  taken.append(value->data(), value->size());
  wipeMemory(value->data(), value->size());
  // Both copies: the process's own block and the C runtime's.
  const std::string ascii(name);
  const std::wstring wide(ascii.begin(), ascii.end());
  (void)::SetEnvironmentVariableW(wide.c_str(), nullptr);
  (void)::_putenv((ascii + "=").c_str());
  return taken;
}

}  // namespace qm::platform
