// SPDX-License-Identifier: ISC
// Small helpers shared by the crypto tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "keys/signature_text.h"

namespace qm::test {

// Hexadecimal as published (either case, possibly an odd number of digits, as
// for P-521 values) to big-endian bytes.
inline crypto::Bytes hexBytes(std::string_view hex) {
  std::string even(hex.size() % 2, '0');
  even += hex;
  auto bytes = keys::decodeHex(even);
  EXPECT_TRUE(bytes.has_value()) << hex;
  return bytes.value_or(crypto::Bytes{});
}

// Filled on the left with zero bytes to size.
inline crypto::Bytes fixedBytes(std::string_view hex, std::size_t size) {
  crypto::Bytes bytes = hexBytes(hex);
  while (bytes.size() > size && bytes.front() == 0) bytes.erase(bytes.begin());
  bytes.insert(bytes.begin(), size - std::min(size, bytes.size()), 0);
  return bytes;
}

inline crypto::SecretScalar secret(std::string_view hex) {
  const crypto::Bytes bytes = hexBytes(hex);
  return crypto::SecretScalar(bytes.begin(), bytes.end());
}

inline crypto::Digest digestOf(std::string_view text) {
  return crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace qm::test
