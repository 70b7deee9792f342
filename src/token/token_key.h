// SPDX-License-Identifier: ISC
// A private key that stays on a PKCS#11 token: the token signs, we check.
#pragma once

#include <memory>

#include "base/error.h"
#include "crypto/crypto.h"
#include "token/pin.h"
#include "token/uri.h"

namespace qm::token {

class TokenKey {
 public:
  // Loads the module, finds the one token and the one EC private key the URI
  // names, logs in and reads the key's public point. Every failure is one
  // line that names what was looked for, with the module's CKR_ code, and
  // comes after the session is logged out and closed and the module
  // finalized. No PIN is sent that cannot be right (see obtainPin); the PIN
  // is kept after login only for a key that asks for it at every signature.
  static Result<TokenKey> open(const Pkcs11Uri& uri, PinSources sources);
  TokenKey(TokenKey&&) noexcept;
  TokenKey& operator=(TokenKey&&) noexcept;
  // Logs out, closes the session and finalizes the module.
  ~TokenKey();

  // CKM_ECDSA over the digest (P-224: its leftmost 28 bytes, as file keys
  // sign), checked against the public point before it is returned.
  Result<crypto::Signature> sign(const crypto::Digest& digest);

  // The key's curve and public point, as read from the token.
  crypto::Curve curve() const;
  const crypto::Point& publicPoint() const;

  struct Session;

 private:
  explicit TokenKey(std::unique_ptr<Session> session);
  std::unique_ptr<Session> session_;
};

}  // namespace qm::token
