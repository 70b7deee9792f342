// SPDX-License-Identifier: ISC
// Loading the key files the commands are given.
#pragma once

#include <string>
#include <variant>

#include "base/error.h"
#include "base/wiped.h"
#include "keys/key.h"
#ifdef _WIN32
#include "token/token_key.h"
#else
#include "app/token_helper.h"
#endif

namespace qm::app {

// Key files are small; anything larger is refused before it can exhaust memory
// (`-k /dev/zero`, a multi-gigabyte file given by mistake).
inline constexpr std::size_t maxKeyFileBytes = std::size_t{1024} * 1024;

// Reads the whole key file (a failure is the file system's, unchanged), takes
// its first PEM block whatever its label, and decodes it with the SEC 1 reader.
// A decoding failure is put behind decodeErrorPrefix.
Result<keys::PrivateKey> loadPrivateKey(const std::string& path,
                                        const std::string& decodeErrorPrefix = "");

// A key that stays on a PKCS#11 token. Windows loads the module in the
// program itself; elsewhere the token helper does.
#ifdef _WIN32
using TokenSigningKey = token::TokenKey;
#else
using TokenSigningKey = HelperTokenKey;
#endif

// What `sign` and `sign-switcher` sign with: a key file, or a key that stays
// on a PKCS#11 token.
class SigningKey {
 public:
  explicit SigningKey(keys::PrivateKey key) : key_(std::move(key)) {}
  explicit SigningKey(TokenSigningKey key) : key_(std::move(key)) {}
  Result<crypto::Signature> sign(const crypto::Digest& digest);

 private:
  std::variant<keys::PrivateKey, TokenSigningKey> key_;
};

// A `-k` value that begins with "pkcs11:" is a PKCS#11 URI (a file of such a
// name is reached as ./pkcs11:...); any other is a key file's path, read as
// loadPrivateKey reads it.
Result<SigningKey> loadSigningKey(const std::string& value,
                                  const std::string& decodeErrorPrefix = "");

// The same with the SubjectPublicKeyInfo reader.
Result<keys::PublicKey> loadPublicKey(const std::string& path);

}  // namespace qm::app
