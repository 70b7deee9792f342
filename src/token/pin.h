// SPDX-License-Identifier: ISC
// The PIN that unlocks a token, from wherever the user keeps it.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/wiped.h"
#include "token/uri.h"

namespace qm::token {

// For CI: the PIN when the URI gives none.
inline constexpr const char* pinVariable = "QUILLMAR_PIN";

// Where a PIN may come from besides the URI and the terminal: the variable's
// value, taken out of the environment by the program before any module is
// loaded (a module never sees it there, nor does a process it starts).
struct PinSources {
  std::optional<WipedString> environmentPin;
};

// The URI's pin-source file (its one line, without the line end), else its
// pin-value, else the environment's, else asked on the terminal; a failure
// line when there is none of these. The PIN is never part of a message.
Result<WipedString> obtainPin(const Pkcs11Uri& uri, const PinSources& sources,
                              std::string_view tokenLabel);

}  // namespace qm::token
