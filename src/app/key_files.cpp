// SPDX-License-Identifier: ISC
#include "app/key_files.h"

#include <string_view>

#include "keys/pem.h"
#include "keys/sec1.h"
#include "keys/spki.h"
#include "platform/platform.h"
#include "token/pin.h"

namespace qm::app {

namespace {

// The expected label goes only into the error text and is not compared with the block's own. A
// block with another label is returned, and the DER reader that the caller picks decides whether
// its bytes fit.
Result<keys::PemBlock> firstBlock(const WipedBytes& content, const std::string& path,
                                  std::string_view expected) {
  // A view over the wiped buffer, so the key text isn't copied into an ordinary string here.
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  auto block = keys::readPem(text);
  if (!block) {
    return fail(path + ": no PEM block found; expected a \"-----BEGIN " + std::string(expected) +
                "-----\" block");
  }
  return std::move(*block);
}

}  // namespace

Result<keys::PrivateKey> loadPrivateKey(const std::string& path,
                                        const std::string& decodeErrorPrefix) {
  auto content = platform::readWholeFile(path, maxKeyFileBytes);
  if (!content) return std::unexpected(content.error());
  auto block = firstBlock(*content, path, "EC PRIVATE KEY");
  // A missing block and a failed decoding end in the same result, so both get the prefix; a failed
  // read has already returned without it. With the prefix "parse ec private key pem=k.pem:", a
  // file without PEM gives that text ahead of "k.pem: no PEM block found".
  auto key = block ? keys::readEcPrivateKey(block->bytes) : std::unexpected(block.error());
  if (!key) return wrap(decodeErrorPrefix, key.error());
  return key;
}

// The caller gets one signing call for both kinds of key: a file key signs in this process, a
// token key passes the digest on.
Result<crypto::Signature> SigningKey::sign(const crypto::Digest& digest) {
  if (auto* file = std::get_if<keys::PrivateKey>(&key_))
    return crypto::sign(file->curve, file->d, digest);
  return std::get<TokenSigningKey>(key_).sign(digest);
}

Result<KeyChoice> chooseSigningKey(const std::string& value) {
  // Must run before the fallback below, which takes whatever is not a URI as a file path.
  if (token::isMisquotedPkcs11Uri(value)) {
    return fail(
        "pkcs11 URI: blanks or quotes before \"pkcs11:\"; remove them (a key file of such a name "
        "is reached through a path that begins with ./)");
  }
  if (!token::isPkcs11Uri(value)) return KeyChoice(value);
  auto uri = token::parsePkcs11Uri(value);
  if (!uri) return std::unexpected(uri.error());
  return KeyChoice(std::move(*uri), WipedString(std::string_view(value)));
}

Result<SigningKey> openSigningKey(const KeyChoice& choice, const std::string& decodeErrorPrefix) {
  if (const auto* uri = std::get_if<token::Pkcs11Uri>(&choice.choice_)) {
    // Out of the environment before any module is loaded or helper started.
    token::PinSources sources;
    sources.environment = platform::takeSecretFromEnvironment(token::pinVariable);
#ifdef _WIN32
    auto key = token::TokenKey::open(*uri, std::move(sources));
#else
    (void)uri;  // checked here already; the helper reads the URI's text again
    // The view borrows the text held by choice, which has to live until open returns. The prefix
    // is not used on this branch.
    auto key = HelperTokenKey::open(
        std::string_view(choice.uriText_.data(), choice.uriText_.size()), sources.environment);
#endif
    if (!key) return std::unexpected(key.error());
    return SigningKey(std::move(*key));
  }
  auto key = loadPrivateKey(std::get<std::string>(choice.choice_), decodeErrorPrefix);
  if (!key) return std::unexpected(key.error());
  return SigningKey(std::move(*key));
}

Result<void> refuseTokenUriForVerify(const std::string& value) {
  if (!token::isPkcs11Uri(value) && !token::isMisquotedPkcs11Uri(value)) return {};
  return fail(
      "pkcs11 URI: verify checks with a public key file; export the token's public key as PEM "
      "(p11tool --export-pubkey) and give that file to -k");
}

// Takes no prefix, so a decoding error comes back as the reader worded it, without the path.
Result<keys::PublicKey> loadPublicKey(const std::string& path) {
  auto content = platform::readWholeFile(path, maxKeyFileBytes);
  if (!content) return std::unexpected(content.error());
  auto block = firstBlock(*content, path, "PUBLIC KEY");
  if (!block) return std::unexpected(block.error());
  return keys::readPublicKeyInfo(block->bytes);
}

}  // namespace qm::app
