// SPDX-License-Identifier: ISC
// Signed on/off switches: the signed message, the time stamp's forms and the
// freshness rule that keeps an old switch from being played again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keys/key.h"
#include "receiver/outcome.h"

namespace qm::receiver {

// How far a switch may be ahead of the receiver's clock, unless the caller says otherwise.
inline constexpr std::int64_t kDefaultClockAllowance = 300;
// How old a switch may be, unless the caller says otherwise.
inline constexpr std::int64_t kDefaultMaxAge = 300;
// Time stamps have at most 18 digits, so they stay far inside 64 bits
// whatever a clock or an allowance adds.
inline constexpr std::int64_t kTimestampLimit = 1'000'000'000'000'000'000;

// 1 to 18 ASCII digits without a leading zero, as `quillmar sign-switcher`
// prints it; Code::malformed otherwise.
Outcome<std::int64_t> readTimestamp(std::string_view text);
// The same range as an integer: 1 ≤ timestamp < 10^18.
Outcome<std::int64_t> checkTimestamp(std::int64_t timestamp);

// Code::malformed unless value is exactly "true" or "false".
Outcome<void> checkValue(std::string_view value);

// The signed bytes: the value immediately followed by the decimal time stamp.
std::string switchMessage(std::string_view value, std::int64_t timestamp);

// Checks value, signature text and signature, in that order; the time stamp
// is already read.
Outcome<void> checkSwitchSignature(const keys::EcdsaPublicKey& key, std::string_view signatureText,
                                   std::string_view value, std::int64_t timestamp);

// Why a validly signed switch must still be refused, or nothing to accept
// it. lastAccepted is nothing before the first switch; timestamp is in range,
// now, maxAge and clockAllowance are 0 or more. The clock allowance
// comes first: a switch from the future would block every real one.
std::optional<Refusal> freshnessRefusal(std::int64_t timestamp,
                                        std::optional<std::int64_t> lastAccepted, std::int64_t now,
                                        std::int64_t maxAge, std::int64_t clockAllowance);

}  // namespace qm::receiver
