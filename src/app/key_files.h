// SPDX-License-Identifier: ISC
// Loading the key files the commands are given.
#pragma once

#include <string>
#include <variant>

#include "base/error.h"
#include "base/wiped.h"
#include "keys/key.h"
#include "token/uri.h"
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

// A `-k` value of `sign` or `sign-switcher`, read but not yet opened: a key
// file's path, or a PKCS#11 URI (it begins with "pkcs11:" in any case; a file
// of such a name is reached as ./pkcs11:...). What needs no token is checked
// between choosing and opening, so that a typo costs no PIN try.
class KeyChoice {
 public:
  bool onToken() const { return std::holds_alternative<token::Pkcs11Uri>(choice_); }

 private:
  friend Result<KeyChoice> chooseSigningKey(const std::string& value);
  friend Result<SigningKey> openSigningKey(const KeyChoice& choice,
                                           const std::string& decodeErrorPrefix);
  explicit KeyChoice(std::variant<std::string, token::Pkcs11Uri> choice, WipedString uriText = {})
      : choice_(std::move(choice)), uriText_(std::move(uriText)) {}
  std::variant<std::string, token::Pkcs11Uri> choice_;
  // The URI as given, for the token helper, which reads it again itself.
  WipedString uriText_;
};

// A URI is parsed here; blanks or quotes before the scheme are refused with a
// hint instead of being read (and printed) as a file name.
Result<KeyChoice> chooseSigningKey(const std::string& value);

// A key file is read as loadPrivateKey reads it; a token key is opened with
// the PIN variable taken out of the environment first, so that the module
// never sees it.
Result<SigningKey> openSigningKey(const KeyChoice& choice,
                                  const std::string& decodeErrorPrefix = "");

// `verify` checks with a public key file: a token URI is refused with a hint
// instead of being read as a file name.
Result<void> refuseTokenUriForVerify(const std::string& value);

// The same with the SubjectPublicKeyInfo reader.
Result<keys::PublicKey> loadPublicKey(const std::string& path);

}  // namespace qm::app
