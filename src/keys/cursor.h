// SPDX-License-Identifier: ISC
// A bounds-checked view over untrusted bytes. Everything the program reads from
// a key file goes through one of these: a read either yields what was asked for
// or an error, and nothing outside this class does pointer arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"

namespace qm::keys {

class Cursor {
 public:
  Cursor() = default;
  // `base` is where these bytes start in the outermost input, so that offsets
  // in messages point into what the user gave us.
  explicit Cursor(std::span<const std::uint8_t> bytes, std::size_t base = 0)
      : bytes_(bytes), base_(base) {}
  static Cursor overText(std::string_view text);

  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Offset of the next byte in the outermost input.
  std::size_t offset() const { return base_; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::string_view text() const;

  std::optional<std::uint8_t> peek() const;
  Result<std::uint8_t> readByte();
  Result<std::span<const std::uint8_t>> readBytes(std::size_t n);
  // The next n bytes as a cursor of their own; this one moves past them.
  Result<Cursor> split(std::size_t n);
  Result<void> skip(std::size_t n);

  bool startsWith(std::string_view prefix) const;
  // Moves past `prefix` when the bytes begin with it.
  bool skipPrefix(std::string_view prefix);
  bool skipByte(std::uint8_t byte);
  // Position of the first occurrence of `needle` from the current position.
  std::optional<std::size_t> find(std::string_view needle) const;
  // Everything up to the next `stop` byte (or the end); this cursor stays on it.
  Cursor readUntil(std::uint8_t stop);
  // The bytes that remain, leaving this cursor empty.
  Cursor readRest();

  // Operations on the tail end, for trimming lines.
  bool endsWith(std::string_view suffix) const;
  void dropLast(std::size_t n);
  void trimRight(std::string_view set);
  void trimLeft(std::string_view set);

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t base_ = 0;
};

}  // namespace qm::keys
