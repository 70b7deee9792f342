// SPDX-License-Identifier: ISC
// The printable form of a signature: r and s in hexadecimal joined by ":".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "crypto/crypto.h"

namespace qm::keys {

// Lower-case digits of each integer's shortest big-endian bytes.
std::string writeSignatureText(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s);

struct SignatureHalves {
  crypto::Bytes r, s;  // as decoded, leading zero bytes kept; empty means zero
};

Result<SignatureHalves> readSignatureText(std::string_view text);

// The hexadecimal codec under the signature text, also for key material shown
// to people: lower-case digits out; digits in either case in.
std::string encodeHex(std::span<const std::uint8_t> bytes);
// Errors: "hex: invalid byte: U+0078 'x'" for the first non-digit from the
// left, else "hex: odd length hex string".
Result<crypto::Bytes> decodeHex(std::string_view text);

}  // namespace qm::keys
