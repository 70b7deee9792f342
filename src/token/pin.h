// SPDX-License-Identifier: ISC
// The PIN that unlocks a token, from wherever the user keeps it, and the
// checks that keep a PIN that cannot be right from costing one of the token's
// few tries.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/wiped.h"
#include "token/uri.h"

namespace qm::token {

// For CI: the PIN when the URI gives none.
inline constexpr const char* pinVariable = "QUILLMAR_PIN";

// What the user is asked: the token, whether this is its last try, and
// whether the token's own PIN pad takes the PIN (then none is read here: the
// user is told to use the pad).
struct PinPrompt {
  std::string_view tokenLabel;
  bool finalTry = false;
  bool pinPad = false;
};

// The line typed; nothing when there is no one to ask (no terminal), and
// always nothing for a pad. A failure is the entry's own reason ("terminal:
// input ended before the line did").
using PinEntry = Result<std::optional<WipedString>>;
using PinPrompter = std::function<PinEntry(const PinPrompt&)>;

// Asks at this process's terminal with echo off (a pad: only tells).
PinEntry askAtTerminal(const PinPrompt& prompt);

// What the caller gathered before any module was loaded: the variable's
// value, already taken out of the process environment; and who asks the
// user when nothing else gives the PIN (the token helper asks the program,
// which owns the terminal).
struct PinSources {
  std::optional<WipedString> environment;
  PinPrompter prompter = askAtTerminal;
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

// Before the token's PIN pad is used: the prompter tells the user (when it
// reaches one). A failure is a line like obtainPin's.
Result<void> announcePinPad(const PinPrompter& prompter, std::string_view tokenLabel,
                            bool finalTry);

}  // namespace qm::token
