// SPDX-License-Identifier: ISC
// Internals of `generate`, open to the tests: the clock that names rotated files.
#pragma once

#include <cstdint>
#include <functional>

#include "cli/cli.h"

namespace qm::app {

using NanosecondClock = std::function<std::int64_t()>;

Result<void> generateKeyPairWith(cli::Context& context, const NanosecondClock& clock);

}  // namespace qm::app
