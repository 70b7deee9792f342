// SPDX-License-Identifier: ISC
// DER, the subset the key files need: a reader over a Cursor that accepts
// definite, minimal encodings only, and a writer.
//
// Reader failures are error values whose text begins "asn1: structure error: "
// (an element of the wrong type, a number too large for its field) or
// "asn1: syntax error: " (anything that is not valid DER at all) and says what
// was expected, what was found and at which offset.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/wiped.h"
#include "keys/cursor.h"

namespace qm::keys::der {

namespace tag {
inline constexpr std::uint8_t integer = 0x02;
inline constexpr std::uint8_t bitString = 0x03;
inline constexpr std::uint8_t octetString = 0x04;
inline constexpr std::uint8_t null = 0x05;
inline constexpr std::uint8_t objectIdentifier = 0x06;
inline constexpr std::uint8_t sequence = 0x30;
inline constexpr std::uint8_t explicit0 = 0xA0;  // [0], constructed
inline constexpr std::uint8_t explicit1 = 0xA1;  // [1], constructed
}  // namespace tag

// A name for a tag as messages show it, e.g. "SEQUENCE (tag 0x30)".
std::string describeTag(std::uint8_t tag);

struct Element {
  std::uint8_t tag = 0;
  std::size_t offset = 0;  // of the tag byte in the whole input
  Cursor content;
  std::span<const std::uint8_t> encoding;  // tag, length and content
};

// A two's complement INTEGER, minimally encoded.
struct Integer {
  std::span<const std::uint8_t> content;
  bool negative() const { return (content.front() & 0x80) != 0; }
  bool zero() const { return content.size() == 1 && content.front() == 0; }
  // Big-endian magnitude of a non-negative value, without the sign byte.
  std::span<const std::uint8_t> unsignedBytes() const;
};

// The bits of a BIT STRING moved to the right by the count of unused bits, so
// that a string with no unused bits is just its bytes.
WipedBytes rightAligned(std::uint8_t unusedBits, std::span<const std::uint8_t> bytes);

struct BitString {
  std::uint8_t unusedBits = 0;
  std::span<const std::uint8_t> bytes;  // after the unused-bits byte
};

class Reader {
 public:
  explicit Reader(Cursor input) : in_(input) {}
  static Reader over(std::span<const std::uint8_t> der) { return Reader(Cursor(der)); }

  bool empty() const { return in_.empty(); }
  std::size_t offset() const { return in_.offset(); }
  std::optional<std::uint8_t> peekTag() const { return in_.peek(); }

  // `what` names the field in messages, e.g. "the version".
  Result<Element> readAny(std::string_view what);
  Result<Element> read(std::uint8_t expected, std::string_view what);
  // The contents of a constructed element, to be read in turn.
  Result<Reader> readConstructed(std::uint8_t expected, std::string_view what);
  // Like readConstructed when the next element has the tag; nothing when it has
  // another or there is none.
  Result<std::optional<Reader>> readOptionalConstructed(std::uint8_t expected,
                                                        std::string_view what);

  Result<Integer> readInteger(std::string_view what);
  Result<std::int64_t> readInt64(std::string_view what);
  Result<std::span<const std::uint8_t>> readOctetString(std::string_view what);
  // The content octets of a well-formed OBJECT IDENTIFIER.
  Result<std::span<const std::uint8_t>> readObjectIdentifier(std::string_view what);
  Result<BitString> readBitString(std::string_view what);

 private:
  Reader(Cursor input, std::size_t container) : in_(input), container_(container) {}
  Result<Element> readElement(std::string_view what, std::optional<std::uint8_t> expected);

  Cursor in_;
  std::optional<std::size_t> container_;  // offset of the enclosing element
};

// Appends DER elements; the buffer is wiped because it may hold a private key.
class Writer {
 public:
  void add(std::uint8_t tag, std::span<const std::uint8_t> content);
  void add(std::uint8_t tag, const Writer& inner) { add(tag, inner.bytes()); }
  // An INTEGER from 0 to 127.
  void addSmallInteger(std::uint8_t value);
  // A BIT STRING with no unused bits.
  void addBitString(std::span<const std::uint8_t> bytes);

  const WipedBytes& bytes() const { return out_; }
  WipedBytes take() { return std::move(out_); }

 private:
  WipedBytes out_;
};

}  // namespace qm::keys::der
