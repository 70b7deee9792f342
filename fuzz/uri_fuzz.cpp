// SPDX-License-Identifier: ISC
// The PKCS#11 URI reader over any text. Every failure has a message; an
// accepted URI's token and object, written back in URI form, read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "token/uri.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto uri = qm::token::parsePkcs11Uri(text);
  if (!uri) {
    if (!uri.error().message.starts_with("pkcs11 URI: ")) std::abort();
    return 0;
  }
  const std::string token = qm::token::describeToken(*uri);
  const std::string object = qm::token::describeObject(*uri);
  const std::string written =
      "pkcs11:" + token + (token.empty() || object.empty() ? "" : ";") + object;
  const auto again = qm::token::parsePkcs11Uri(written);
  if (!again || again->token != uri->token || again->manufacturer != uri->manufacturer ||
      again->serial != uri->serial || again->model != uri->model || again->slotId != uri->slotId ||
      again->object != uri->object || again->id != uri->id || again->type != uri->type)
    std::abort();
  return 0;
}
