// SPDX-License-Identifier: ISC
// PEM armour: the strict writer and the tolerant reader of key files.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/wiped.h"

namespace qm::keys {

struct PemBlock {
  std::string type;
  std::vector<std::pair<std::string, std::string>> headers;
  WipedBytes bytes;
};

// "-----BEGIN TYPE-----", Base64 in lines of 64, "-----END TYPE-----", each line
// ended by a line feed.
WipedString writePem(std::string_view type, std::span<const std::uint8_t> bytes);

// The first acceptable block of the content, or nothing.
std::optional<PemBlock> readPem(std::string_view content);

}  // namespace qm::keys
