// SPDX-License-Identifier: ISC
#include "token/pin.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"

namespace qm::token {

namespace {

// A PIN file holds a PIN and a line end; reading more (`/proc/self/environ`,
// a log named by mistake) only risks sending it.
inline constexpr std::size_t maxPinFileBytes = 1024;

// Closes the refusals raised before C_Login is reached, so the user knows that no PIN try was
// spent.
const char* nothingSent = "; nothing was sent to the token";

// The names are the ones the user typed in the URI or the shell, so a message points at the thing
// to correct.
std::string sourceName(PinOrigin origin) {
  switch (origin) {
    case PinOrigin::file: return "pin-source";
    case PinOrigin::uriValue: return "pin-value";
    case PinOrigin::environment: return pinVariable;
    case PinOrigin::prompt: break;
  }
  return "the prompt";
}

// The file's one line: a single LF or CRLF ending is not part of the PIN.
Result<WipedString> readPinFile(const std::string& path, std::string_view tokenLabel) {
  auto content = platform::readWholeFile(path, maxPinFileBytes);
  if (!content) return wrap("pkcs11: pin-source: ", content.error());
  // The first LF must be the last byte. "1234\n" passes and ends at the LF, "1234\n\n" is refused
  // as a second line, and a file with no LF is taken whole.
  auto end = std::find(content->begin(), content->end(), std::uint8_t{'\n'});
  if (end != content->end() && end + 1 != content->end()) {
    return fail("pkcs11: pin-source " + quoted(path) + " for token " + quoted(tokenLabel) +
                " holds more than one line" + nothingSent);
  }
  // "1234\r\n" gives "1234". A CR with no LF after it stays and is refused by obtainPin as a
  // control character. The test against begin() keeps end - 1 inside the buffer when the file
  // starts with its LF.
  if (end != content->end() && end != content->begin() && *(end - 1) == '\r') --end;
  return WipedString(content->begin(), end);
}

std::unexpected<Error> entryFailed(std::string_view tokenLabel, const Error& error) {
  return fail("pkcs11: PIN entry for token " + quoted(tokenLabel) + ": " + error.message +
              nothingSent);
}

// The prompt's words up to the colon: which token, and a warning on its last try.
std::string promptHead(const PinPrompt& prompt) {
  return "PIN for token " + quoted(prompt.tokenLabel) +
         (prompt.finalTry ? " (the last try before it locks)" : "");
}

// An empty prompter is the terminal.
PinEntry ask(const PinPrompter& prompter, const PinPrompt& prompt) {
  return prompter ? prompter(prompt) : askAtTerminal(prompt);
}

// In the order pinOrigin gives.
Result<WipedString> fromOrigin(const Pkcs11Uri& uri, PinSources& sources,
                               std::string_view tokenLabel, bool finalTry) {
  // The tests here must follow pinOrigin step by step: obtainPin decides about the last try and
  // names the source from pinOrigin, while the PIN itself comes from here.
  if (uri.pinFile) return readPinFile(*uri.pinFile, tokenLabel);
  if (uri.pinValue) return *uri.pinValue;
  // The PIN is moved out, not copied, so one PinSources gives it once.
  if (sources.environment) return std::move(*sources.environment);
  auto typed = ask(sources.prompter, {tokenLabel, finalTry, false});
  if (!typed) return entryFailed(tokenLabel, typed.error());
  // An empty line that was typed is still a value and goes on to obtainPin, which refuses it as
  // empty; only the absence of anyone to ask leads to the hint below.
  if (std::optional<WipedString>& line = *typed; line.has_value()) return std::move(*line);
  return fail("pkcs11: token " + quoted(tokenLabel) +
              " needs a PIN: give pin-source or pin-value in the URI, set " +
              std::string(pinVariable) + ", or run quillmar on a terminal");
}

}  // namespace

PinEntry askAtTerminal(const PinPrompt& prompt) {
  // The result of the write is dropped, so a login at the pad goes on even when no terminal could
  // show the line.
  if (prompt.pinPad) {
    (void)platform::writeTerminal(promptHead(prompt) + ": enter it on the token's PIN pad\n");
    return std::nullopt;
  }
  return platform::readSecretFromTerminal(promptHead(prompt) + ": ");
}

Result<void> announcePinPad(const PinPrompter& prompter, std::string_view tokenLabel,
                            bool finalTry) {
  // Only a failure counts here: a line the prompter might hand back for a pad is ignored.
  auto told = ask(prompter, {tokenLabel, finalTry, true});
  if (!told) return entryFailed(tokenLabel, told.error());
  return {};
}

PinOrigin pinOrigin(const Pkcs11Uri& uri, const PinSources& sources) {
  if (uri.pinFile) return PinOrigin::file;
  if (uri.pinValue) return PinOrigin::uriValue;
  if (sources.environment) return PinOrigin::environment;
  return PinOrigin::prompt;
}

Result<WipedString> obtainPin(const Pkcs11Uri& uri, PinSources& sources,
                              std::string_view tokenLabel, const PinRules& rules) {
  const std::string token = "token " + quoted(tokenLabel);
  // A locked token is refused before any source is touched, so no file is read and nobody is asked
  // for a PIN that cannot be used.
  if (rules.locked) {
    return fail("pkcs11: the user PIN of " + token +
                " is locked; its security officer can unlock it" + nothingSent);
  }
  const PinOrigin origin = pinOrigin(uri, sources);
  // A script cannot know it is about to lock the card; a person at the
  // prompt is told and decides.
  if (rules.finalTry && origin != PinOrigin::prompt) {
    return fail("pkcs11: " + token + " allows one more PIN try before it locks; quillmar uses it " +
                "only for a PIN typed at the prompt, not from " + sourceName(origin) + nothingSent);
  }
  auto pin = fromOrigin(uri, sources, tokenLabel, rules.finalTry);
  if (!pin) return pin;
  const std::string from = "the PIN for " + token + " from " + sourceName(origin);
  if (pin->empty()) return fail("pkcs11: " + from + " is empty" + nothingSent);
  // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there and
  // count as below 0x20. Bytes from 0x80 up are allowed.
  const bool control = std::any_of(pin->begin(), pin->end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (control) return fail("pkcs11: " + from + " holds a control character" + nothingSent);
  // Lengths are bytes, not characters. With a reported minimum of 4, "123" stops here; a reported
  // 0 turns the check off.
  if (rules.minLength > 0 && pin->size() < rules.minLength) {
    return fail("pkcs11: " + from + " is shorter than the token's shortest PIN (" +
                std::to_string(rules.minLength) + " bytes)" + nothingSent);
  }
  if (rules.maxLength > 0 && pin->size() > rules.maxLength) {
    return fail("pkcs11: " + from + " is longer than the token's longest PIN (" +
                std::to_string(rules.maxLength) + " bytes)" + nothingSent);
  }
  return pin;
}

}  // namespace qm::token
