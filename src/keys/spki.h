// SPDX-License-Identifier: ISC
// X.509 SubjectPublicKeyInfo (RFC 5280, RFC 5480) in DER.
#pragma once

#include <span>

#include "base/error.h"
#include "keys/key.h"

namespace qm::keys {

Result<Bytes> writePublicKeyInfo(const EcdsaPublicKey& key);

Result<PublicKey> readPublicKeyInfo(std::span<const std::uint8_t> der);

}  // namespace qm::keys
