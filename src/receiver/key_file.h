// SPDX-License-Identifier: ISC
// A receiver's key file, read by the one grammar every receiver shares: one
// PEM `PUBLIC KEY` block in strict Base64, explanatory text around it but no
// other block, and inside a SubjectPublicKeyInfo for an uncompressed point on
// P-224, P-256, P-384 or P-521. `quillmar verify -k` reads keys more freely;
// this is the receivers' reading alone, so that every language's receiver
// takes exactly the same files and refuses the rest with the same line.
#pragma once

#include <cstdint>
#include <span>

#include "keys/key.h"
#include "receiver/outcome.h"

namespace qm::receiver {

// The key, or Code::key with the line that says why the file is refused.
Outcome<keys::EcdsaPublicKey> readKeyFile(std::span<const std::uint8_t> content);

}  // namespace qm::receiver
