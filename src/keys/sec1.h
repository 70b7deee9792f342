// SPDX-License-Identifier: ISC
// SEC 1 ECPrivateKey (RFC 5915) in DER.
#pragma once

#include <span>

#include "base/error.h"
#include "base/wiped.h"
#include "keys/key.h"

namespace qm::keys {

Result<WipedBytes> writeEcPrivateKey(const KeyPair& key);

// Reads the private key; the curve comes from the key's own parameters, and a
// public point in the structure is checked for form only. Bytes after the
// structure are ignored.
Result<PrivateKey> readEcPrivateKey(std::span<const std::uint8_t> der);

// The key pair of a private key: its public point is computed as d·G.
Result<KeyPair> keyPairOf(PrivateKey key);

}  // namespace qm::keys
