// SPDX-License-Identifier: ISC
#include "keys/pem.h"

#include "keys/base64.h"
#include "keys/cursor.h"

namespace qm::keys {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kEndAfterLineFeed = "\n-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::size_t kLineWidth = 64;

// One line without its line feed; a carriage return counts as part of the line
// ending only right before a line feed, and trailing blanks and tabs never count.
Cursor takeLine(Cursor& rest) {
  Cursor line = rest.readUntil('\n');
  if (rest.skipByte('\n') && line.endsWith("\r")) line.dropLast(1);
  line.trimRight(" \t");
  return line;
}

// Moves `rest` to the next line that starts with the BEGIN marker.
bool findBegin(Cursor& rest) {
  while (!rest.startsWith(kBegin)) {
    (void)rest.readUntil('\n');
    if (!rest.skipByte('\n')) return false;
  }
  return true;
}

std::string trimmedText(Cursor part) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  part.trimLeft(kSpace);
  part.trimRight(kSpace);
  return std::string(part.text());
}

enum class Outcome { block, skip, none };

// The first END marker after a line feed at or after a position. Candidates
// only move forward, so one search serves every candidate up to the marker it
// found: a file of many BEGIN lines costs one pass, not one pass per line.
class EndMarker {
 public:
  // Where the marker stands in `from`, or nothing when none follows.
  std::optional<std::size_t> in(const Cursor& from) {
    if (!searched_ || (found_ && *found_ < from.offset())) {
      const auto at = from.find(kEndAfterLineFeed);
      found_ = at ? std::optional(from.offset() + *at) : std::nullopt;
      searched_ = true;
    }
    if (!found_) return std::nullopt;
    return *found_ - from.offset();
  }

 private:
  bool searched_ = false;
  std::optional<std::size_t> found_;  // offset in the whole content
};

// Reads the block whose BEGIN marker starts `rest`. On a skip, `rest` is left
// after the BEGIN line and the header lines, where the search goes on.
Outcome readBlock(Cursor& rest, PemBlock& block, EndMarker& endMarker) {
  rest.skipPrefix(kBegin);
  Cursor typeLine = takeLine(rest);
  if (!typeLine.endsWith(kDashes)) return Outcome::skip;
  typeLine.dropLast(kDashes.size());
  block.type = std::string(typeLine.text());

  block.headers.clear();
  for (;;) {
    if (rest.empty()) return Outcome::none;
    Cursor peek = rest;
    Cursor line = takeLine(peek);
    const auto colon = line.find(":");
    if (!colon) break;
    Cursor name = *line.split(*colon);
    line.skipByte(':');
    block.headers.emplace_back(trimmedText(name), trimmedText(line));
    rest = peek;
  }

  Cursor after = rest;
  Cursor body;
  if (block.headers.empty() && after.startsWith(kEnd)) {
    // An empty body: the END line follows the BEGIN line directly.
  } else {
    const auto at = endMarker.in(after);
    if (!at) return Outcome::none;
    body = *after.split(*at);
    after.skipByte('\n');
  }
  after.skipPrefix(kEnd);
  if (!after.skipPrefix(block.type) || !after.skipPrefix(kDashes)) return Outcome::skip;
  if (!takeLine(after).empty()) return Outcome::skip;

  // A character that cannot be Base64 ends the candidate before anything is
  // copied: the body of a skipped candidate may run through all later ones.
  for (Cursor scan = body; !scan.empty();) {
    const std::uint8_t c = *scan.readByte();
    if (c != ' ' && c != '\t' && !mayStandInBase64(c)) return Outcome::skip;
  }
  // The body may hold a private key: its cleaned copy is wiped like the bytes.
  WipedString base64;
  base64.reserve(body.size());
  while (!body.empty()) {
    const std::uint8_t c = *body.readByte();
    if (c != ' ' && c != '\t') base64.push_back(static_cast<char>(c));
  }
  auto bytes = decodeBase64(base64);
  if (!bytes) return Outcome::skip;
  block.bytes = std::move(*bytes);
  return Outcome::block;
}

}  // namespace

WipedString writePem(std::string_view type, std::span<const std::uint8_t> bytes) {
  const WipedString base64 = encodeBase64(bytes);
  WipedString out;
  out.reserve(base64.size() + base64.size() / kLineWidth + 2 * (type.size() + 16) + 2);
  out.append(kBegin).append(type).append(kDashes).push_back('\n');
  for (std::size_t at = 0; at < base64.size(); at += kLineWidth) {
    out.append(base64, at, kLineWidth).push_back('\n');
  }
  out.append(kEnd).append(type).append(kDashes).push_back('\n');
  return out;
}

std::optional<PemBlock> readPem(std::string_view content) {
  Cursor rest = Cursor::overText(content);
  PemBlock block;
  EndMarker endMarker;
  while (findBegin(rest)) {
    switch (readBlock(rest, block, endMarker)) {
      case Outcome::block: return block;
      case Outcome::none: return std::nullopt;
      case Outcome::skip: break;
    }
  }
  return std::nullopt;
}

}  // namespace qm::keys
