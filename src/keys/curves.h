// SPDX-License-Identifier: ISC
// The four named curves as the key files name them, and their points as the
// key files hold them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "keys/cursor.h"
#include "keys/key.h"

namespace qm::keys {

// Content octets of the curve's OBJECT IDENTIFIER.
std::span<const std::uint8_t> curveOid(Curve curve);
std::optional<Curve> curveForOid(std::span<const std::uint8_t> oid);
const char* curveName(Curve curve);

// 04, X and Y, each coordinate filled on the left to the curve's size. An error
// when the point does not lie on the curve.
Result<Bytes> encodePoint(Curve curve, const Point& point);

// The inverse: nothing unless the bytes are an uncompressed point of the curve.
std::optional<Point> decodePoint(Curve curve, std::span<const std::uint8_t> bytes);

// A big-endian number as exactly `size` bytes: zero bytes added on the left, or
// leading zero bytes dropped. Nothing when the number needs more than `size`.
template <class Buffer>
std::optional<Buffer> fixedWidth(std::span<const std::uint8_t> number, std::size_t size) {
  Cursor in(number);
  while (in.size() > size) {
    if (*in.readByte() != 0) return std::nullopt;
  }
  Buffer out(size - in.size(), 0);
  out.insert(out.end(), in.bytes().begin(), in.bytes().end());
  return out;
}

}  // namespace qm::keys
