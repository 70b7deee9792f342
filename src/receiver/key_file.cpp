// SPDX-License-Identifier: ISC
#include "receiver/key_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keys/base64.h"
#include "keys/curves.h"
#include "keys/cursor.h"
#include "keys/der.h"
#include "keys/spki.h"

namespace qm::receiver {

namespace {

constexpr std::string_view kBeginKey = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kEndKey = "-----END PUBLIC KEY-----";
constexpr std::string_view kBeginLine = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kPrivateKey = "PRIVATE KEY";

constexpr std::string_view kNoPem = "no PUBLIC KEY in PEM form";
constexpr std::string_view kOtherBlock =
    "more than one PEM block: a key file holds one PUBLIC KEY alone";
constexpr std::string_view kBadBlock =
    "the PUBLIC KEY block is not strict PEM (lines of base64, then its END line)";
constexpr std::string_view kNotEc = "not an EC public key";
constexpr std::string_view kNotOnCurves = "not on P-224, P-256, P-384 or P-521";
constexpr std::string_view kNotAPoint = "not a point on the key's curve";
// Nettle, like the JDK, cannot decompress a point, and a receiver does no curve
// arithmetic of its own: every receiver refuses the form, and says how to convert.
constexpr std::string_view kCompressed =
    "a compressed point: export the key uncompressed (openssl pkey -pubin -in KEY -pubout "
    "-ec_conv_form uncompressed)";

std::unexpected<Refusal> refuseKey(std::string_view message) {
  return refuse(Code::key, std::string(message));
}

// The lines of the file: each ends at a line feed, and one carriage return
// before it belongs to the line end.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  for (keys::Cursor rest = keys::Cursor::overText(text); !rest.empty();) {
    keys::Cursor line = rest.readUntil('\n');
    rest.skipByte('\n');
    if (line.endsWith("\r")) line.dropLast(1);
    lines.push_back(line.text());
  }
  return lines;
}

// What could be read as a PEM boundary, wherever it stands in the line.
bool isMarker(std::string_view line) {
  return line.find("-----BEGIN") != std::string_view::npos ||
         line.find("-----END") != std::string_view::npos;
}

// "-----BEGIN LABEL-----" where LABEL is "PRIVATE KEY" after any words of
// capitals and digits, each followed by one blank: "EC PRIVATE KEY", ….
std::optional<std::string_view> privateKeyLabel(std::string_view line) {
  if (!line.starts_with(kBeginLine) || !line.ends_with(kDashes)) return std::nullopt;
  line.remove_prefix(kBeginLine.size());
  if (line.size() < kDashes.size()) return std::nullopt;
  const std::string_view label = line.substr(0, line.size() - kDashes.size());
  if (!label.ends_with(kPrivateKey)) return std::nullopt;
  bool wordStart = true;
  for (const char c : label.substr(0, label.size() - kPrivateKey.size())) {
    const bool wordCharacter = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!wordCharacter && (c != ' ' || wordStart)) return std::nullopt;
    wordStart = c == ' ';
  }
  if (!wordStart) return std::nullopt;
  return label;
}

bool isBase64Line(std::string_view line) {
  return !line.empty() && std::ranges::all_of(line, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
}

// The DER of the one PUBLIC KEY block, or the refusal of the file's shape.
Outcome<WipedBytes> readBlock(std::string_view text) {
  const auto lines = linesOf(text);
  const auto begin = std::ranges::find(lines, kBeginKey);
  if (begin == lines.end()) {
    // A private key is the likeliest mistake: name it, and what is wanted.
    for (const std::string_view line : lines) {
      if (const auto label = privateKeyLabel(line)) {
        return refuseKey("a private key (" + std::string(*label) +
                         ") where a PUBLIC KEY is wanted: give the signer's public.pem");
      }
    }
    return refuseKey(kNoPem);
  }
  if (std::any_of(lines.begin(), begin, isMarker)) return refuseKey(kOtherBlock);
  const auto end = std::find_if(begin + 1, lines.end(), isMarker);
  std::string base64;
  for (auto line = begin + 1; line != end; ++line) {
    if (!isBase64Line(*line)) return refuseKey(kBadBlock);
    base64.append(*line);
  }
  auto der = keys::decodeBase64(base64);
  // Strict: the padding where it belongs and no bits beyond the last byte,
  // which only a second encoding of the bytes shows.
  if (end == lines.end() || *end != kEndKey || !der ||
      std::string_view(keys::encodeBase64(*der)) != base64)
    return refuseKey(kBadBlock);
  if (std::any_of(end + 1, lines.end(), isMarker)) return refuseKey(kOtherBlock);
  return std::move(*der);
}

// SubjectPublicKeyInfo { AlgorithmIdentifier { id-ecPublicKey, namedCurve },
// BIT STRING { 0 unused bits, 04 X Y } }, in DER with nothing after it.
Outcome<keys::EcdsaPublicKey> readKeyInfo(std::span<const std::uint8_t> der) {
  namespace tag = keys::der::tag;
  auto top = keys::der::Reader::over(der);
  auto info = top.readConstructed(tag::sequence, "the key");
  if (!info || !top.empty()) return refuseKey(kNotEc);
  auto algorithm = info->readConstructed(tag::sequence, "the algorithm");
  if (!algorithm) return refuseKey(kNotEc);
  auto bits = info->read(tag::bitString, "the public key");
  if (!bits || !info->empty()) return refuseKey(kNotEc);
  auto oid = algorithm->read(tag::objectIdentifier, "the algorithm");
  if (!oid) return refuseKey(kNotEc);
  std::optional<keys::der::Element> parameters;
  if (!algorithm->empty()) {
    auto element = algorithm->readAny("the parameters");
    if (!element) return refuseKey(kNotEc);
    parameters = *element;
  }
  if (!algorithm->empty() || !std::ranges::equal(oid->content.bytes(), keys::kEcPublicKeyOid))
    return refuseKey(kNotEc);

  const auto curve = parameters && parameters->tag == tag::objectIdentifier
                         ? keys::curveForOid(parameters->content.bytes())
                         : std::nullopt;
  if (!curve) return refuseKey(kNotOnCurves);
  keys::Cursor content = bits->content;
  if (!content.skipByte(0)) return refuseKey(kNotAPoint);
  const auto point = content.bytes();
  if (point.size() == 1 + crypto::curveSize(*curve) && (point[0] == 0x02 || point[0] == 0x03))
    return refuseKey(kCompressed);
  // The verification takes the point as given, so a point off the curve is
  // refused here, once, rather than as an invalid signature every time.
  auto q = keys::decodePoint(*curve, point);
  if (!q) return refuseKey(kNotAPoint);
  return keys::EcdsaPublicKey{*curve, std::move(*q)};
}

}  // namespace

Outcome<keys::EcdsaPublicKey> readKeyFile(std::span<const std::uint8_t> content) {
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  auto der = readBlock(text);
  if (!der) return std::unexpected(der.error());
  return readKeyInfo(*der);
}

}  // namespace qm::receiver
