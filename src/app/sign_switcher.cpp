// SPDX-License-Identifier: ISC
// `sign-switcher`: signs "true" or "false" bound to the current Unix time.
#include <string>

#include "app/application.h"
#include "app/key_files.h"
#include "crypto/crypto.h"
#include "keys/signature_text.h"
#include "platform/platform.h"

namespace qm::app {

Result<void> signSwitcher(cli::Context& context) {
  std::string keyPath = context.text("key");
  const WipedOnExit wipeKeyPath(keyPath);
  auto choice = chooseSigningKey(keyPath);
  if (!choice) return std::unexpected(choice.error());
  const std::string value = context.firstArg();
  const bool valid = value == "true" || value == "false";
  // A token key is opened (a PIN asked for, a try spent) only for a value
  // that can be signed; a key file keeps its order of messages.
  if (choice->onToken() && !valid) return fail("enable should be ture or false, input=" + value);
  // Only a key file's failures name it: a URI may hold a PIN.
  auto key = openSigningKey(
      *choice, choice->onToken() ? std::string() : "parse ec private key pem=" + keyPath + ":");
  if (!key) return std::unexpected(key.error());

  if (!valid) return fail("enable should be ture or false, input=" + value);

  // One reading of the clock: the printed time stamp is the signed one.
  const std::string timestamp = std::to_string(platform::unixSeconds());
  const std::string message = value + timestamp;
  const auto digest =
      crypto::sha256({reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});

  auto signature = key->sign(digest);
  if (!signature) return wrap("ecdsa sing:", signature.error());
  context.out() += "signagure: " + keys::writeSignatureText(signature->r, signature->s) + "\n";
  context.out() += "timestamp: " + timestamp + "\n";
  return {};
}

}  // namespace qm::app
