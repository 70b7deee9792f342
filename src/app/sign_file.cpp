// SPDX-License-Identifier: ISC
// `sign`: the signature text of a file's SHA-256 digest.
#include "app/application.h"
#include "app/key_files.h"
#include "app/path_exist.h"
#include "crypto/crypto.h"
#include "keys/file_digest.h"
#include "keys/signature_text.h"

namespace qm::app {

Result<void> signFile(cli::Context& context) {
  std::string keyValue = context.text("key");
  const WipedOnExit wipeKeyValue(keyValue);
  auto choice = chooseSigningKey(keyValue);
  if (!choice) return std::unexpected(choice.error());
  const std::string path = context.firstArg();
  // A token key is opened (a PIN asked for, a try spent) only for a file that
  // is there; a key file keeps its order of messages.
  if (choice->onToken() && !pathExist(path)) return fail("file not found: " + path);
  auto key = openSigningKey(*choice);
  if (!key) return std::unexpected(key.error());

  if (!pathExist(path)) return fail("file not found: " + path);
  auto digest = keys::getFileSha256(path);
  if (!digest) return std::unexpected(digest.error());

  auto signature = key->sign(*digest);
  if (!signature) return std::unexpected(signature.error());
  context.out() += keys::writeSignatureText(signature->r, signature->s) + "\n";
  return {};
}

}  // namespace qm::app
