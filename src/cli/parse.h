// SPDX-License-Identifier: ISC
// Flag parsing, the same at the top level and inside a command, and the two
// checks that follow it: alias reconciliation and required flags.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"

namespace qm::cli {

struct ParseFailure {
  std::string message;
  // "bad flag syntax" leaves the failing argument unconsumed; every other
  // failure consumed it. Completion, which ignores the failure, needs to know.
  bool argumentConsumed = true;
};

struct ParsedFlags {
  // One entry per flag name, flags in order and each flag's names in order.
  // After a failure, what was parsed before it is kept.
  std::vector<FlagValue> values;
  // After success: the arguments from the first one that is not a flag on.
  // After a failure: the arguments the parser had not consumed.
  std::vector<std::string> positional;
  std::optional<ParseFailure> failure;
};

ParsedFlags parseFlags(std::span<const Flag> flags, std::span<const std::string> arguments);

// A flag given under two of its names fails; a flag given under one name has
// that value copied to its other names, which then count as given too.
Result<void> reconcileAliases(std::vector<FlagValue>& values);

// Fails with the display names of the required flags given under no name.
Result<void> checkRequired(const std::vector<FlagValue>& values);

}  // namespace qm::cli
