// SPDX-License-Identifier: ISC
// SEC 1 ECPrivateKey (RFC 5915) in DER.
#pragma once

#include <span>

#include "base/error.h"
#include "base/wiped.h"
#include "keys/key.h"

namespace qm::keys {

Result<WipedBytes> writeEcPrivateKey(const KeyPair& key);

// Reads the key pair; the curve comes from the key's own parameters and the
// public point is recomputed as d·G. Bytes after the structure are ignored.
Result<KeyPair> readEcPrivateKey(std::span<const std::uint8_t> der);

}  // namespace qm::keys
