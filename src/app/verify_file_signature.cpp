// SPDX-License-Identifier: ISC
// `verify`: checks a signature text against a file and a public key. A signature
// that does not hold is a verdict, not a failure.
#include <variant>

#include "app/application.h"
#include "app/key_files.h"
#include "app/path_exist.h"
#include "crypto/crypto.h"
#include "keys/file_digest.h"
#include "keys/signature_text.h"

namespace qm::app {

Result<void> verifyFileSignature(cli::Context& context) {
  std::string keyPath = context.text("key");
  // A token URI given here by mistake may hold a PIN.
  const WipedOnExit wipeKeyPath(keyPath);
  const std::string signatureText = context.text("signature");
  auto notToken = refuseTokenUriForVerify(keyPath);
  if (!notToken) return std::unexpected(notToken.error());
  auto key = loadPublicKey(keyPath);
  if (!key) return std::unexpected(key.error());
  const auto* ecdsa = std::get_if<keys::EcdsaPublicKey>(&*key);
  if (ecdsa == nullptr) return fail("not ecdsa public key");

  const std::string path = context.firstArg();
  if (!pathExist(path)) return fail("file not found: " + path);
  auto digest = keys::getFileSha256(path);
  if (!digest) return std::unexpected(digest.error());

  auto halves = keys::readSignatureText(signatureText);
  if (!halves) return std::unexpected(halves.error());
  const bool valid = crypto::verify(ecdsa->curve, ecdsa->q, *digest, halves->r, halves->s);
  context.out() += valid ? "The signature is valid\n" : "Invalid signature\n";
  return {};
}

}  // namespace qm::app
