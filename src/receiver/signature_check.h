// SPDX-License-Identifier: ISC
// A signer's public key and the check of an `r:s` signature text against a
// SHA-256 digest, as a receiver does them: every refusal with its code.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "keys/key.h"
#include "keys/signature_text.h"
#include "receiver/outcome.h"

namespace qm::receiver {

// The largest key file read: a PEM public key is a few hundred bytes.
inline constexpr std::size_t kMaxKeyFileBytes = std::size_t{64} * 1024;

// The EC public key of a key file as readKeyFile reads it; anything else is
// Code::key. `name` (a path, or empty) goes into the message.
Outcome<keys::EcdsaPublicKey> readPublicKey(std::span<const std::uint8_t> pem,
                                            std::string_view name);
Outcome<keys::EcdsaPublicKey> readPublicKeyFile(const std::string& path);

// The halves of a well-formed signature text, which may end in one line end
// (LF or CR LF) as a `.sig` file holds it; Code::malformed otherwise.
Outcome<keys::SignatureHalves> readSignature(std::string_view text);

// Code::invalid unless the halves are a valid signature of the digest by the key.
Outcome<void> checkDigest(const keys::EcdsaPublicKey& key, const keys::SignatureHalves& signature,
                          const crypto::Digest& digest);

}  // namespace qm::receiver
