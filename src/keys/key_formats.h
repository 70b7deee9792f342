// SPDX-License-Identifier: ISC
// Pieces of the X.509 and PKCS key structures: the AlgorithmIdentifier that
// several of them share, and tests for the formats we do not read, so that a
// refusal can tell the user which format they have.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "keys/der.h"

namespace qm::keys {

struct AlgorithmIdentifier {
  std::span<const std::uint8_t> oid;                        // content octets
  std::optional<std::span<const std::uint8_t>> parameters;  // the whole element, any type
};

// SEQUENCE { OBJECT IDENTIFIER, optional parameters, ... }; further elements are ignored.
Result<AlgorithmIdentifier> readAlgorithmIdentifier(der::Reader& in);

// PKCS #8 PrivateKeyInfo: SEQUENCE { INTEGER, AlgorithmIdentifier, OCTET STRING, ... }.
bool isPkcs8PrivateKeyInfo(std::span<const std::uint8_t> der);
// PKCS #1 RSAPrivateKey: a SEQUENCE that begins with six INTEGERs.
bool isPkcs1RsaPrivateKey(std::span<const std::uint8_t> der);
// PKCS #1 RSAPublicKey: a SEQUENCE that begins with two INTEGERs.
bool isPkcs1RsaPublicKey(std::span<const std::uint8_t> der);

}  // namespace qm::keys
