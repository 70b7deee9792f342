// SPDX-License-Identifier: ISC
// Accepting a switch: its signature, then under the state's lock the clock
// allowance, the last accepted switch and the maximum age; the new time stamp
// is on disk before the switch counts as accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keys/key.h"
#include "receiver/outcome.h"
#include "receiver/switch_rule.h"

namespace qm::receiver {

struct SwitchOptions {
  // Only what the caller gives: a library reads no setting from the environment.
  std::int64_t maxAge = kDefaultMaxAge;
  std::int64_t clockAllowance = kDefaultClockAllowance;
  // Seconds since 1970; nothing: the system's clock.
  std::optional<std::int64_t> now;
};

// The checks run in the order the receivers share: value, time stamp (read
// already), signature text, signature, the options, the state, then the
// freshness rule. Only an accepted switch changes the state file, and a
// refusal always leaves the old state; an accepted switch may carry a warning
// (see Accepted).
Outcome<Accepted> acceptSwitch(const keys::EcdsaPublicKey& key, std::string_view signatureText,
                               std::string_view value, std::int64_t timestamp,
                               const std::string& statePath, const SwitchOptions& options);

}  // namespace qm::receiver
