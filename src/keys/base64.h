// SPDX-License-Identifier: ISC
// Base64 with the standard alphabet and "=" padding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/wiped.h"

namespace qm::keys {

WipedString encodeBase64(std::span<const std::uint8_t> bytes);

// Strict about the alphabet and the padding, but passes over line feeds and
// carriage returns wherever they stand; bits after the last whole byte may be
// anything. Nothing when the text is not Base64.
std::optional<WipedBytes> decodeBase64(std::string_view text);

// A Base64 digit, "=", a line feed or a carriage return: what decodeBase64 may
// be given. Decided without branching on which character it is.
bool mayStandInBase64(std::uint8_t c);

}  // namespace qm::keys
