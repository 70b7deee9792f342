// SPDX-License-Identifier: ISC
// PKCS#11 URIs (RFC 7512) as `-k` takes them: the attributes that choose a
// token and a key object, and where the module and the PIN come from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/wiped.h"

namespace qm::token {

inline constexpr std::string_view uriScheme = "pkcs11:";

// True when a `-k` value names a token key rather than a file: it begins with
// the scheme, in any case (RFC 3986). A file of such a name is reached as
// ./pkcs11:...
bool isPkcs11Uri(std::string_view value);

// True when blanks or quotes come before the scheme: a slip of copying or
// quoting, refused rather than read as a file name that would be printed.
bool isMisquotedPkcs11Uri(std::string_view value);

struct Pkcs11Uri {
  // Path attributes, percent-decoded; nothing when the URI does not give one.
  std::optional<std::string> token, manufacturer, serial, model, object, type;
  std::optional<std::vector<std::uint8_t>> id;
  std::optional<std::uint64_t> slotId;
  // Query attributes.
  std::optional<std::string> modulePath, moduleName;
  std::optional<std::string> pinFile;  // the path of a pin-source=file:... URI
  std::optional<WipedString> pinValue;
};

// Every failure is one line that names the attribute and never its value (a
// value may be a PIN), e.g. "pkcs11 URI: attribute \"token\" given twice".
// Beyond RFC 7512's grammar: pin-source is a file: URI of RFC 8089 naming an
// absolute path on this machine; module-path is an absolute path; no
// module-path, module-name or pin-source holds a NUL or control byte; the
// query gives at most one of pin-source and pin-value, and of module-path
// and module-name.
Result<Pkcs11Uri> parsePkcs11Uri(std::string_view text);

// A text from a token or the command line as messages show it: in double
// quotes, with \xNN for whatever cannot be printed.
std::string quoted(std::string_view text);

// The path attributes that choose the token and the object, in URI form, for
// messages: "token=my%20key;id=%01". Never a query attribute.
std::string describeToken(const Pkcs11Uri& uri);
std::string describeObject(const Pkcs11Uri& uri);

}  // namespace qm::token
