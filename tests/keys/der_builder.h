// SPDX-License-Identifier: ISC
// Hand-built DER for the reader tests, made independently of the program's writer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "keys/crypto_test_support.h"
#include "keys/pem.h"
#include "support/program.h"

namespace qm::test {

using crypto::Bytes;

// Hexadecimal with blanks between groups for readability.
inline Bytes hex(std::string_view spaced) {
  std::string digits;
  for (const char c : spaced) {
    if (c != ' ') digits.push_back(c);
  }
  return hexBytes(digits);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  }
  return cat({out, content});
}

inline Bytes seq(std::initializer_list<Bytes> fields) { return tlv(0x30, cat(fields)); }
inline Bytes integer(std::string_view spaced) { return tlv(0x02, hex(spaced)); }
inline Bytes octets(const Bytes& content) { return tlv(0x04, content); }
inline Bytes oid(std::string_view spaced) { return tlv(0x06, hex(spaced)); }
inline Bytes bits(const Bytes& content) { return tlv(0x03, cat({{0x00}, content})); }

// Object identifiers, content octets.
inline constexpr std::string_view kOidEcPublicKey = "2A 86 48 CE 3D 02 01";
inline constexpr std::string_view kOidP256 = "2A 86 48 CE 3D 03 01 07";
inline constexpr std::string_view kOidP384 = "2B 81 04 00 22";

// The key pair of p256_private.pem and p256_public.pem, as openssl prints it.
inline constexpr std::string_view kD =
    "389CF80277D3597A69F7E83FA929B4AA6F025A43F0C354032EB26E94CDD9D2BD";
inline constexpr std::string_view kQx =
    "6C8938221D9DD37BA1CB0964A984982DB1F1C7D34834ADA1E5350C07F8ADD431";
inline constexpr std::string_view kQy =
    "91E8B45C75E3827CC446BB88EACB0FA359F17F43B84B48F10FBA05E12742E36E";

inline std::string fixture(const std::string& name) { return readFile(dataPath("keys/" + name)); }

// Any byte buffer (wiped, secure) as plain bytes, for comparisons.
template <class Buffer>
Bytes plain(const Buffer& buffer) {
  return Bytes(buffer.begin(), buffer.end());
}

// The bytes of the first PEM block of a fixture.
inline Bytes pemBytes(const std::string& name) {
  auto block = keys::readPem(fixture(name));
  EXPECT_TRUE(block.has_value()) << name;
  return block ? plain(block->bytes) : Bytes{};
}

}  // namespace qm::test
