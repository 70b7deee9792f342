// SPDX-License-Identifier: ISC
#include "receiver/accept_switch.h"

#include "platform/platform.h"
#include "receiver/state_file.h"
#include "receiver/switch_rule.h"

namespace qm::receiver {

namespace {

// Hands the value back unchanged when it is 0 or more; `name` serves only the refusal, so -1 for
// max_age gives "max_age must be a whole number of seconds, 0 or more: -1".
Outcome<std::int64_t> seconds(const char* name, std::int64_t value) {
  if (value < 0)
    return refuse(Code::argument,
                  std::string(name) +
                      " must be a whole number of seconds, 0 or more: " + std::to_string(value));
  return value;
}

}  // namespace

Outcome<Accepted> acceptSwitch(const keys::EcdsaPublicKey& key, std::string_view signatureText,
                               std::string_view value, std::int64_t timestamp,
                               const std::string& statePath, const SwitchOptions& options) {
  if (auto checked = checkValue(value); !checked) return std::unexpected(checked.error());
  if (auto checked = checkTimestamp(timestamp); !checked) return std::unexpected(checked.error());
  // Checked before the state path is used, so a bad signature never leads to a lock or a write
  // here.
  if (auto signed_ = checkSwitchSignature(key, signatureText, value, timestamp); !signed_)
    return std::unexpected(signed_.error());

  auto maxAge = seconds("max_age", options.maxAge);
  if (!maxAge) return std::unexpected(maxAge.error());
  auto allowance = seconds("clock_allowance", options.clockAllowance);
  if (!allowance) return std::unexpected(allowance.error());
  // A caller's `now` is range-checked; the system clock's reading is taken as it comes.
  auto now =
      options.now ? seconds("now", *options.now) : Outcome<std::int64_t>(platform::unixSeconds());
  if (!now) return std::unexpected(now.error());
  if (statePath.empty() || statePath.find('\0') != std::string::npos)
    return refuse(Code::argument, "the state path is empty: give the path of the state file");

  // Held until return: two calls reading the same last timestamp could otherwise both accept.
  auto lock = StateLock::acquire(statePath);
  if (!lock) return std::unexpected(lock.error());
  auto last = readState(statePath);
  if (!last) return std::unexpected(last.error());
  // Opposite sense to the checks above: a result here means refusal, an empty one means go on.
  if (auto refusal = freshnessRefusal(timestamp, *last, *now, *maxAge, *allowance))
    return std::unexpected(*refusal);
  // Only the timestamp is recorded, and a failed write becomes the caller's error.
  return writeState(statePath, timestamp);
}

}  // namespace qm::receiver
