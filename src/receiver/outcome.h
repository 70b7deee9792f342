// SPDX-License-Identifier: ISC
// How a receiver's check ends when it does not succeed: a verdict on the
// signature or switch, or a problem that keeps it from reaching one. The
// codes and the verdicts' texts are the receivers' contract, shared by every
// language's receiver, so that a service can branch on them anywhere alike.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qm::receiver {

enum class Code {
  // Verdicts: the signature or switch is refused.
  malformed,  // a signature text, value or time stamp that is not well-formed
  invalid,    // the signature does not hold for this data, message or key
  stale,      // older than the maximum age
  future,     // further ahead of the clock than the clock allowance
  replayed,   // not newer than the last accepted switch
  // No verdict could be reached.
  key,       // the key cannot be read, is not a public key, or not on the four curves
  state,     // the state file is broken, not a regular file, or cannot be written
  lock,      // another receiver held the state too long, or no way to lock here
  io,        // the data cannot be read
  argument,  // a bad parameter
};

// The code as the receivers spell it: "malformed", "invalid", ….
std::string_view codeName(Code code);

inline bool isVerdict(Code code) { return code <= Code::replayed; }

struct Refusal {
  Code code;
  std::string message;
};

template <class T = void>
using Outcome = std::expected<T, Refusal>;

// A switch accepted: its time stamp is in the state file, so act on it. Once
// the new state is renamed into place the switch counts as accepted whatever
// fails after, and that failure (its folder could not be flushed, so a power
// cut may bring back the old state) comes with it as a warning for the caller
// to log, never as a refusal: a refusal always leaves the old state.
struct Accepted {
  std::optional<std::string> warning;
};

inline std::unexpected<Refusal> refuse(Code code, std::string message) {
  return std::unexpected(Refusal{code, std::move(message)});
}

}  // namespace qm::receiver
