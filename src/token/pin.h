// SPDX-License-Identifier: ISC
// The PIN that unlocks a token, from wherever the user keeps it, and the
// checks that keep a PIN that cannot be right from costing one of the token's
// few tries.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/wiped.h"
#include "token/uri.h"

namespace qm::token {

// For CI: the PIN when the URI gives none.
inline constexpr const char* pinVariable = "QUILLMAR_PIN";

// What the caller gathered before any module was loaded: the variable's
// value, already taken out of the process environment.
struct PinSources {
  std::optional<WipedString> environment;
};

enum class PinOrigin { file, uriValue, environment, prompt };

// The URI's pin-source, else its pin-value, else the variable, else the
// terminal (the URI reader refuses both pin-source and pin-value).
PinOrigin pinOrigin(const Pkcs11Uri& uri, const PinSources& sources);

// What the token says of its PIN before any try.
struct PinRules {
  std::size_t minLength = 0;  // 0: not reported
  std::size_t maxLength = 0;  // 0: not reported
  bool locked = false;
  bool finalTry = false;
};

// The PIN from its origin, checked against the rules: never empty, a file's
// one line (LF or CRLF ending), no control byte, within the token's lengths;
// no PIN at all on a locked token, nor on the last try unless typed at the
// prompt (which then says it is the last). Each refusal is one line that
// names the source and ends "nothing was sent to the token"; the PIN is never
// part of a message.
Result<WipedString> obtainPin(const Pkcs11Uri& uri, PinSources& sources,
                              std::string_view tokenLabel, const PinRules& rules);

}  // namespace qm::token
