// SPDX-License-Identifier: ISC
#include "keys/der.h"

#include <cstdarg>
#include <cstdio>

#include "base/printf_like.h"

namespace qm::keys::der {

namespace {

// Longest length field we take: four bytes, far beyond any key file.
constexpr std::size_t kMaxLengthBytes = 4;

// NOLINTNEXTLINE(cert-dcl50-cpp): a printf wrapper, its calls checked by the format attribute.
std::string formatted(const char* format, ...) QM_PRINTF_LIKE(1, 2);
// NOLINTNEXTLINE(cert-dcl50-cpp): the definition of the same wrapper.
std::string formatted(const char* format, ...) {
  char text[320];
  va_list args;
  va_start(args, format);
  // Messages name short fixed texts and numbers; one longer would only be cut.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_start right above sets it up.
  (void)std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::unexpected<Error> syntaxError(const std::string& text) {
  return fail("asn1: syntax error: " + text);
}

std::unexpected<Error> structureError(const std::string& text) {
  return fail("asn1: structure error: " + text);
}

// For a %s, which needs a terminated string.
std::string str(std::string_view what) { return std::string(what); }

}  // namespace

std::string describeTag(std::uint8_t tag) {
  const char* name = nullptr;
  switch (tag) {
    case 0x01: name = "BOOLEAN"; break;
    case tag::integer: name = "INTEGER"; break;
    case tag::bitString: name = "BIT STRING"; break;
    case tag::octetString: name = "OCTET STRING"; break;
    case tag::null: name = "NULL"; break;
    case tag::objectIdentifier: name = "OBJECT IDENTIFIER"; break;
    case 0x0C: name = "UTF8String"; break;
    case 0x13: name = "PrintableString"; break;
    case tag::sequence: name = "SEQUENCE"; break;
    case 0x31: name = "SET"; break;
    default: break;
  }
  if (name) return formatted("%s (tag 0x%02X)", name, tag);
  // Top bits 10 mark a context-specific tag, 0x20 the constructed flag and the low five bits the
  // number: 0xA1 gives "[1] constructed (tag 0xA1)".
  if ((tag & 0xC0) == 0x80) {
    return formatted("[%d] %s (tag 0x%02X)", tag & 0x1F, (tag & 0x20) ? "constructed" : "primitive",
                     tag);
  }
  return formatted("tag 0x%02X", tag);
}

// Drops the 00 that only keeps the sign bit clear: 00 80 gives 80. Zero keeps its single 00 byte.
// The sign is not checked here, so callers need negative() first where a negative number may
// occur.
std::span<const std::uint8_t> Integer::unsignedBytes() const {
  if (content.size() > 1 && content.front() == 0) return content.subspan(1);
  return content;
}

// Each byte gives its low unusedBits bits to the top of the next one. With 4 unused bits, AB C0
// becomes 0A BC: AB leaves 0A and carries B0, then C0 gives 0C | B0. The length stays the same,
// and with 0 the carry is 0 and the bytes pass unchanged. unusedBits must be 0 to 7, which
// readBitString ensures.
WipedBytes rightAligned(std::uint8_t unusedBits, std::span<const std::uint8_t> bytes) {
  WipedBytes out;
  out.reserve(bytes.size());
  unsigned carry = 0;
  for (const std::uint8_t b : bytes) {
    out.push_back(static_cast<std::uint8_t>((b >> unusedBits) | carry));
    carry = (static_cast<unsigned>(b) << (8 - unusedBits)) & 0xFFu;
  }
  return out;
}

// The other read methods all come through here. It takes tag, length and content in that order and
// checks each before going on. An error may leave the reader partway through the element, so
// reading should not go on after one.
Result<Element> Reader::readElement(std::string_view what, std::optional<std::uint8_t> expected) {
  Element element;
  element.offset = in_.offset();
  // A copy from before the tag, needed at the end to cut out the whole encoding.
  const Cursor start = in_;
  if (in_.empty()) {
    const std::string wanted = expected ? describeTag(*expected) : std::string("an element");
    // Set only on readers made by readConstructed, so the message can name the enclosing element.
    if (container_) {
      return syntaxError(formatted(
          "sequence truncated: expected %s for %s at offset %zu, found the end of the element "
          "that starts at offset %zu",
          wanted.c_str(), str(what).c_str(), element.offset, *container_));
    }
    return syntaxError(
        formatted("sequence truncated: expected %s for %s at offset %zu, found the end of the data",
                  wanted.c_str(), str(what).c_str(), element.offset));
  }
  element.tag = *in_.readByte();
  // Five low bits all set mean that the tag number continues in further bytes, which the rest of
  // this method would take for the length.
  if ((element.tag & 0x1F) == 0x1F) {
    return syntaxError(
        formatted("high-tag-number form (first byte 0x%02X) at offset %zu for %s is not supported",
                  element.tag, element.offset, str(what).c_str()));
  }
  // Checked before the length, so an element of another type is reported as such even when its
  // length is malformed too.
  if (expected && element.tag != *expected) {
    return structureError(formatted("expected %s for %s, found %s at offset %zu",
                                    describeTag(*expected).c_str(), str(what).c_str(),
                                    describeTag(element.tag).c_str(), element.offset));
  }

  auto first = in_.readByte();
  if (!first) {
    return syntaxError(formatted("data truncated: %s at offset %zu has a tag but no length",
                                 str(what).c_str(), element.offset));
  }
  // Below 0x80 the first byte is the length itself; above it, the low seven bits count the length
  // bytes that follow.
  std::size_t length = *first;
  if (*first == 0x80) {
    return syntaxError(
        formatted("indefinite length for %s at offset %zu; DER requires a definite length",
                  str(what).c_str(), element.offset));
  }
  if (*first > 0x80) {
    const std::size_t count = *first & 0x7Fu;
    // The limit also keeps the accumulation below within 32 bits.
    if (count > kMaxLengthBytes) {
      return syntaxError(
          formatted("length of %s at offset %zu takes %zu bytes; at most %zu are supported",
                    str(what).c_str(), element.offset, count, kMaxLengthBytes));
    }
    auto digits = in_.readBytes(count);
    if (!digits) {
      return syntaxError(formatted("data truncated: the length of %s at offset %zu: %s",
                                   str(what).c_str(), element.offset,
                                   digits.error().message.c_str()));
    }
    length = 0;
    // For 82 01 00 the count is 2 and the length becomes (1 << 8) | 0 = 256.
    for (const std::uint8_t d : *digits) length = (length << 8) | d;
    // Refuses both ways of being too long: 82 00 90 has a leading zero byte, and 81 7F would fit
    // in the single byte 7F. front() has a byte to read because a count of 0 was refused above as
    // the indefinite form.
    if (digits->front() == 0 || length < 0x80) {
      return syntaxError(
          formatted("non-minimal length %zu for %s at offset %zu; DER requires the shortest form",
                    length, str(what).c_str(), element.offset));
    }
  }
  auto content = in_.split(length);
  if (!content) {
    return syntaxError(
        formatted("data truncated: %s at offset %zu declares %zu content bytes, only %zu remain",
                  str(what).c_str(), element.offset, length, in_.size()));
  }
  element.content = *content;
  // What the copy had minus what is left is the element's full size: 3 for 02 01 05.
  element.encoding = start.bytes().first(start.size() - in_.size());
  return element;
}

Result<Element> Reader::readAny(std::string_view what) { return readElement(what, std::nullopt); }

Result<Element> Reader::read(std::uint8_t expected, std::string_view what) {
  return readElement(what, expected);
}

Result<Reader> Reader::readConstructed(std::uint8_t expected, std::string_view what) {
  auto element = read(expected, what);
  if (!element) return std::unexpected(element.error());
  // The new reader sees the content only, so it cannot run into the element's siblings, while this
  // reader already stands after the element. The tag's offset goes along for the truncation
  // message.
  return Reader(element->content, element->offset);
}

Result<std::optional<Reader>> Reader::readOptionalConstructed(std::uint8_t expected,
                                                              std::string_view what) {
  // At the end of the data peekTag() is empty and differs too, so a missing element is a success
  // without a value. Once the tag matches, a malformed element is an error.
  if (peekTag() != expected) return std::optional<Reader>();
  auto inner = readConstructed(expected, what);
  if (!inner) return std::unexpected(inner.error());
  return std::optional<Reader>(*inner);
}

Result<Integer> Reader::readInteger(std::string_view what) {
  auto element = read(tag::integer, what);
  if (!element) return std::unexpected(element.error());
  Cursor content = element->content;
  const auto first = content.readByte();
  if (!first) {
    return syntaxError(
        formatted("empty INTEGER for %s at offset %zu", str(what).c_str(), element->offset));
  }
  // A leading 00 or FF byte is only allowed where it carries the sign.
  if (const auto second = content.peek();
      second && ((*first == 0x00 && *second < 0x80) || (*first == 0xFF && *second >= 0x80))) {
    return syntaxError(
        formatted("INTEGER for %s at offset %zu is not minimally encoded (it begins %02X %02X)",
                  str(what).c_str(), element->offset, unsigned{*first}, unsigned{*second}));
  }
  // Content is never empty here, which negative() and zero() rely on when they call front(). The
  // sign byte, if there is one, stays in.
  return Integer{element->content.bytes()};
}

Result<std::int64_t> Reader::readInt64(std::string_view what) {
  // Taken before the read, which moves the reader past the element.
  const std::size_t at = offset();
  auto integer = readInteger(what);
  if (!integer) return std::unexpected(integer.error());
  // Since the encoding is minimal, nine bytes or more cannot fit: 2^63 already takes 00 80 and
  // seven more zero bytes.
  if (integer->content.size() > 8) {
    return structureError(formatted(
        "integer too large: %s at offset %zu has %zu content bytes; it must fit in 64 bits",
        str(what).c_str(), at, integer->content.size()));
  }
  // Starting from all ones extends the sign of a short negative number: FE shifts in to give
  // FF…FE, which is −2. Unsigned arithmetic lets the ones shift out at the top.
  std::uint64_t value = integer->negative() ? ~std::uint64_t{0} : 0;
  for (const std::uint8_t b : integer->content) value = (value << 8) | b;
  return static_cast<std::int64_t>(value);
}

Result<std::span<const std::uint8_t>> Reader::readOctetString(std::string_view what) {
  auto element = read(tag::octetString, what);
  if (!element) return std::unexpected(element.error());
  return element->content.bytes();
}

Result<std::span<const std::uint8_t>> Reader::readObjectIdentifier(std::string_view what) {
  auto element = read(tag::objectIdentifier, what);
  if (!element) return std::unexpected(element.error());
  const auto bytes = element->content.bytes();
  if (bytes.empty()) {
    return syntaxError(formatted("empty OBJECT IDENTIFIER for %s at offset %zu", str(what).c_str(),
                                 element->offset));
  }
  // Each arc is base 128, most significant group first, without leading 0x80
  // groups, and its last byte has the top bit clear.
  bool arcStart = true;
  // Bytes seen so far in the current arc, reset when the arc ends.
  std::size_t groups = 0;
  for (const std::uint8_t b : bytes) {
    if (arcStart && b == 0x80) {
      return syntaxError(
          formatted("OBJECT IDENTIFIER for %s at offset %zu has an arc with a leading 0x80 byte",
                    str(what).c_str(), element->offset));
    }
    // Nine groups of 7 bits make 63 bits; a tenth byte in one arc is refused.
    if (++groups > 9) {
      return structureError(
          formatted("OBJECT IDENTIFIER for %s at offset %zu has an arc too large for 63 bits",
                    str(what).c_str(), element->offset));
    }
    // A clear top bit ends the arc. In 2A 86 48 the byte 2A is an arc by itself, while 86 and 48
    // together form (6 << 7) | 72 = 840.
    arcStart = (b & 0x80) == 0;
    if (arcStart) groups = 0;
  }
  if (!arcStart) {
    return syntaxError(
        formatted("OBJECT IDENTIFIER for %s at offset %zu ends in the middle of an arc",
                  str(what).c_str(), element->offset));
  }
  return bytes;
}

Result<BitString> Reader::readBitString(std::string_view what) {
  auto element = read(tag::bitString, what);
  if (!element) return std::unexpected(element.error());
  Cursor content = element->content;
  auto unused = content.readByte();
  if (!unused) {
    return syntaxError(
        formatted("empty BIT STRING for %s at offset %zu; it needs at least "
                  "the count of unused bits",
                  str(what).c_str(), element->offset));
  }
  const auto bits = content.bytes();
  // With no bytes after the count there are no bits to leave unused, so only 0 is valid then.
  if (*unused > 7 || (bits.empty() && *unused != 0)) {
    return syntaxError(
        formatted("invalid padding in BIT STRING for %s at offset %zu: %u unused bits in %zu bytes",
                  str(what).c_str(), element->offset, unsigned{*unused}, bits.size()));
  }
  // The mask covers the unused low bits of the last byte: 3 unused bits give 0x07. The empty test
  // must come first, as back() needs a byte.
  if (!bits.empty() && (bits.back() & ((1u << *unused) - 1)) != 0) {
    return syntaxError(formatted(
        "invalid padding in BIT STRING for %s at offset %zu: the %u unused bits are not zero",
        str(what).c_str(), element->offset, unsigned{*unused}));
  }
  // The bits stay where the encoding has them; rightAligned does the shifting.
  return BitString{*unused, bits};
}

namespace {

// Writes the shortest form, the one readElement accepts. 300 is 0x012C: the loop collects 2C, then
// 01, and the output is 82 01 2C, with the digits taken in reverse to put the highest first. Zero
// goes out as a single 00 through the short form.
void appendLength(WipedBytes& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::uint8_t digits[sizeof(std::size_t)];
  std::size_t count = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8) {
    digits[count++] = static_cast<std::uint8_t>(rest);
  }
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  while (count > 0) out.push_back(digits[--count]);
}

}  // namespace

// The length precedes the content, so nested elements are built inside out: fill an inner Writer,
// then add it to the outer one. content must not view this writer's own buffer, which can move as
// it grows.
void Writer::add(std::uint8_t tag, std::span<const std::uint8_t> content) {
  out_.push_back(tag);
  appendLength(out_, content.size());
  out_.insert(out_.end(), content.begin(), content.end());
}

void Writer::addSmallInteger(std::uint8_t value) {
  // The mask keeps the sign bit clear, so the single byte reads back as non-negative. Values above
  // 127 would lose their top bit: 200 would be written as 72.
  const std::uint8_t content[] = {static_cast<std::uint8_t>(value & 0x7F)};
  add(tag::integer, content);
}

void Writer::addBitString(std::span<const std::uint8_t> bytes) {
  out_.push_back(tag::bitString);
  // One more than the data, for the count of unused bits written next: 65 bytes give a length of
  // 66.
  appendLength(out_, bytes.size() + 1);
  out_.push_back(0);
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

}  // namespace qm::keys::der
