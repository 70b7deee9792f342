// SPDX-License-Identifier: ISC
#include "keys/curves.h"

#include <algorithm>
#include <array>

namespace qm::keys {

namespace {

// Translates curves to and from their object identifier bytes, and points to and from the form 04,
// X, Y. The identifiers live in curveOid alone; curveForOid finds a curve by comparing against it
// for each entry of kCurves. Points pass crypto::isOnCurve in both directions, so one off its
// curve is neither written nor accepted.
constexpr std::array<std::uint8_t, 5> kP224 = {0x2B, 0x81, 0x04, 0x00, 0x21};
constexpr std::array<std::uint8_t, 8> kP256 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr std::array<std::uint8_t, 5> kP384 = {0x2B, 0x81, 0x04, 0x00, 0x22};
constexpr std::array<std::uint8_t, 5> kP521 = {0x2B, 0x81, 0x04, 0x00, 0x23};

// A curve left out here is never found by curveForOid, even if curveOid knows it.
constexpr Curve kCurves[] = {Curve::p224, Curve::p256, Curve::p384, Curve::p521};

}  // namespace

std::span<const std::uint8_t> curveOid(Curve curve) {
  switch (curve) {
    case Curve::p224: return kP224;
    case Curve::p256: return kP256;
    case Curve::p384: return kP384;
    case Curve::p521: return kP521;
  }
  return {};
}

std::optional<Curve> curveForOid(std::span<const std::uint8_t> oid) {
  for (const Curve curve : kCurves) {
    // Lengths must match too, and the last byte matters: P-224, P-384 and P-521 differ only there.
    if (std::ranges::equal(oid, curveOid(curve))) return curve;
  }
  return std::nullopt;
}

const char* curveName(Curve curve) {
  switch (curve) {
    case Curve::p224: return "P-224";
    case Curve::p256: return "P-256";
    case Curve::p384: return "P-384";
    case Curve::p521: return "P-521";
  }
  return "an unknown curve";
}

Result<Bytes> encodePoint(Curve curve, const Point& point) {
  const std::size_t size = crypto::curveSize(curve);
  auto x = fixedWidth<Bytes>(point.x, size);
  auto y = fixedWidth<Bytes>(point.y, size);
  // The first two tests guard the dereferences: fixedWidth gives nothing for a coordinate too wide
  // for the curve, which ends in the same error.
  if (!x || !y || !crypto::isOnCurve(curve, Point{*x, *y})) {
    return fail(std::string("x509: the public point does not lie on the curve ") +
                curveName(curve));
  }
  Bytes out;
  out.reserve(1 + 2 * size);
  out.push_back(0x04);
  out.insert(out.end(), x->begin(), x->end());
  out.insert(out.end(), y->begin(), y->end());
  return out;
}

std::optional<Point> decodePoint(Curve curve, std::span<const std::uint8_t> bytes) {
  const std::size_t size = crypto::curveSize(curve);
  Cursor in(bytes);
  // skipByte has already moved past the 04, so the size counts coordinates alone. Being exactly 2
  // * size, it lets both reads below succeed and leaves no trailing bytes.
  if (!in.skipByte(0x04) || in.size() != 2 * size) return std::nullopt;
  const auto x = *in.readBytes(size);
  const auto y = *in.readBytes(size);
  Point point{Bytes(x.begin(), x.end()), Bytes(y.begin(), y.end())};
  if (!crypto::isOnCurve(curve, point)) return std::nullopt;
  return point;
}

}  // namespace qm::keys
