// SPDX-License-Identifier: ISC
// X.509 SubjectPublicKeyInfo (RFC 5280, RFC 5480) in DER.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "keys/key.h"

namespace qm::keys {

// id-ecPublicKey (RFC 5480): 1.2.840.10045.2.1, the content of its OID.
inline constexpr std::array<std::uint8_t, 7> kEcPublicKeyOid = {0x2A, 0x86, 0x48, 0xCE,
                                                                0x3D, 0x02, 0x01};

Result<Bytes> writePublicKeyInfo(const EcdsaPublicKey& key);

Result<PublicKey> readPublicKeyInfo(std::span<const std::uint8_t> der);

}  // namespace qm::keys
