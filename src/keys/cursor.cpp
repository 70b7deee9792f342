// SPDX-License-Identifier: ISC
#include "keys/cursor.h"

#include <algorithm>
#include <cstdio>

namespace qm::keys {

namespace {

// Moves a view forward over bytes the cursor does not own, so the underlying storage must outlive
// it. Forward moves all end in readBytes, which checks the count and then advances bytes_ and
// base_ together; that keeps reported offsets true. dropLast shortens the tail and leaves base_
// alone. Text and bytes are the same memory seen through a cast.
std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool inSet(std::uint8_t byte, std::string_view set) {
  return set.find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

Cursor Cursor::overText(std::string_view text) { return Cursor(asBytes(text)); }

std::string_view Cursor::text() const {
  return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
}

std::optional<std::uint8_t> Cursor::peek() const {
  if (bytes_.empty()) return std::nullopt;
  return bytes_.front();
}

Result<std::uint8_t> Cursor::readByte() {
  auto one = readBytes(1);
  if (!one) return std::unexpected(one.error());
  return one->front();
}

Result<std::span<const std::uint8_t>> Cursor::readBytes(std::size_t n) {
  // Compared with what is left, not added to an offset, so a huge n cannot wrap around. A failed
  // read leaves the cursor where it was.
  if (n > bytes_.size()) {
    char message[96];
    (void)std::snprintf(message, sizeof message, "needed %zu bytes at offset %zu, only %zu left", n,
                        base_, bytes_.size());
    return fail(message);
  }
  auto taken = bytes_.first(n);
  bytes_ = bytes_.subspan(n);
  base_ += n;
  return taken;
}

Result<Cursor> Cursor::split(std::size_t n) {
  // Saved before readBytes moves base_: splitting 5 bytes at offset 10 gives a cursor that starts
  // at 10, while this one goes on at 15.
  const std::size_t start = base_;
  auto taken = readBytes(n);
  if (!taken) return std::unexpected(taken.error());
  return Cursor(*taken, start);
}

Result<void> Cursor::skip(std::size_t n) {
  auto taken = readBytes(n);
  if (!taken) return std::unexpected(taken.error());
  return {};
}

bool Cursor::startsWith(std::string_view prefix) const {
  const auto want = asBytes(prefix);
  return bytes_.size() >= want.size() && std::ranges::equal(bytes_.first(want.size()), want);
}

bool Cursor::skipPrefix(std::string_view prefix) {
  if (!startsWith(prefix)) return false;
  (void)readBytes(prefix.size());
  return true;
}

bool Cursor::skipByte(std::uint8_t byte) {
  // At the end peek() holds no value, which equals no byte, so the result is false.
  if (peek() != byte) return false;
  (void)readBytes(1);
  return true;
}

std::optional<std::size_t> Cursor::find(std::string_view needle) const {
  const std::size_t at = text().find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

Cursor Cursor::readUntil(std::uint8_t stop) {
  const auto at = std::ranges::find(bytes_, stop);
  const auto n = static_cast<std::size_t>(at - bytes_.begin());
  // n is at most the size, so split cannot fail here; without a stop byte it takes everything.
  return *split(n);
}

Cursor Cursor::readRest() { return *split(bytes_.size()); }

bool Cursor::endsWith(std::string_view suffix) const {
  const auto want = asBytes(suffix);
  return bytes_.size() >= want.size() && std::ranges::equal(bytes_.last(want.size()), want);
}

void Cursor::dropLast(std::size_t n) {
  // The minimum keeps the subtraction from wrapping; too large an n just empties the view.
  bytes_ = bytes_.first(bytes_.size() - std::min(n, bytes_.size()));
}

void Cursor::trimRight(std::string_view set) {
  while (!bytes_.empty() && inSet(bytes_.back(), set)) dropLast(1);
}

void Cursor::trimLeft(std::string_view set) {
  while (!bytes_.empty() && inSet(bytes_.front(), set)) (void)readBytes(1);
}

}  // namespace qm::keys
