// SPDX-License-Identifier: ISC
#include "token/pin.h"

#include "platform/platform.h"

namespace qm::token {

namespace {

// A PIN file is one line; an editor's line end is not part of the PIN.
inline constexpr std::size_t maxPinFileBytes = 4096;

}  // namespace

Result<WipedString> obtainPin(const Pkcs11Uri& uri, const PinSources& sources,
                              std::string_view tokenLabel) {
  if (uri.pinFile) {
    auto content = platform::readWholeFile(*uri.pinFile, maxPinFileBytes);
    if (!content) return wrap("pkcs11: pin-source: ", content.error());
    WipedString pin(content->begin(), content->end());
    if (!pin.empty() && pin.back() == '\n') pin.pop_back();
    if (!pin.empty() && pin.back() == '\r') pin.pop_back();
    return pin;
  }
  if (uri.pinValue) return *uri.pinValue;
  if (sources.environmentPin) return *sources.environmentPin;
  auto typed = platform::readSecretFromTerminal("PIN for token " + quoted(tokenLabel) + ": ");
  if (!typed) return wrap("pkcs11: ", typed.error());
  if (std::optional<WipedString>& line = *typed; line.has_value()) return std::move(*line);
  return fail("pkcs11: token " + quoted(tokenLabel) +
              " needs a PIN: give pin-source or pin-value in the URI, set " +
              std::string(pinVariable) + ", or run quillmar on a terminal");
}

}  // namespace qm::token
