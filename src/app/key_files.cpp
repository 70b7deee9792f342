// SPDX-License-Identifier: ISC
#include "app/key_files.h"

#include <string_view>

#include "keys/pem.h"
#include "keys/sec1.h"
#include "keys/spki.h"
#include "platform/platform.h"
#include "platform/secret_environment.h"
#include "token/pin.h"

namespace qm::app {

namespace {

Result<keys::PemBlock> firstBlock(const WipedBytes& content, const std::string& path,
                                  std::string_view expected) {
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
  auto key = block ? keys::readEcPrivateKey(block->bytes) : std::unexpected(block.error());
  if (!key) return wrap(decodeErrorPrefix, key.error());
  return key;
}

Result<crypto::Signature> SigningKey::sign(const crypto::Digest& digest) {
  if (auto* file = std::get_if<keys::PrivateKey>(&key_))
    return crypto::sign(file->curve, file->d, digest);
  return std::get<TokenSigningKey>(key_).sign(digest);
}

Result<SigningKey> loadSigningKey(const std::string& value, const std::string& decodeErrorPrefix) {
  if (token::isPkcs11Uri(value)) {
    auto uri = token::parsePkcs11Uri(value);
    if (!uri) return std::unexpected(uri.error());
    // Out of the environment before any module is loaded or helper started.
    auto environmentPin = platform::takeEnvironment(token::pinVariable);
#ifdef _WIN32
    auto key = token::TokenKey::open(*uri, token::PinSources{std::move(environmentPin)});
#else
    auto key = HelperTokenKey::open(value, environmentPin);
#endif
    if (!key) return std::unexpected(key.error());
    return SigningKey(std::move(*key));
  }
  auto key = loadPrivateKey(value, decodeErrorPrefix);
  if (!key) return std::unexpected(key.error());
  return SigningKey(std::move(*key));
}

Result<keys::PublicKey> loadPublicKey(const std::string& path) {
  auto content = platform::readWholeFile(path, maxKeyFileBytes);
  if (!content) return std::unexpected(content.error());
  auto block = firstBlock(*content, path, "PUBLIC KEY");
  if (!block) return std::unexpected(block.error());
  return keys::readPublicKeyInfo(block->bytes);
}

}  // namespace qm::app
