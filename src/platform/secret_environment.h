// SPDX-License-Identifier: ISC
// An environment variable that holds a secret (the PIN a CI job gives), taken
// out of the process environment so that nothing started later inherits it.
#pragma once

#include <optional>

#include "base/wiped.h"

namespace qm::platform {

// The variable's value in wiped storage, or nothing when it is not set. The
// variable is removed from the environment and its text there is zeroed first.
std::optional<WipedString> takeEnvironment(const char* name);

}  // namespace qm::platform
