// SPDX-License-Identifier: ISC
#include <gtest/gtest.h>

#include <string>

#include "keys/cursor.h"
#include "keys/der.h"
#include "keys/der_builder.h"

namespace qm::keys {
namespace {

using test::Bytes;
using test::hex;

// Two lowercase digits for each byte, so one string comparison checks both length and content.
std::string toHex(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Two digits and the terminating NUL that snprintf writes.
  char pair[3];
  for (const std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out;
}

std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// The cursor counts from a base of 10, as if its three bytes lay inside a larger input. One byte
// read moves it to 11; the failed request for three must leave it there, so that the split that
// follows still gets both remaining bytes.
TEST(Cursor, AReadPastTheEndFailsAndLeavesTheCursorWhereItWas) {
  const Bytes bytes = hex("01 02 03");
  Cursor cursor(bytes, 10);
  ASSERT_EQ(cursor.readByte().value(), 0x01);
  auto tooMany = cursor.readBytes(3);
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().message, "needed 3 bytes at offset 11, only 2 left");
  EXPECT_EQ(cursor.offset(), 11u);
  auto part = cursor.split(2);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->offset(), 11u);
  EXPECT_EQ(toHex(part->bytes()), "0203");
  EXPECT_TRUE(cursor.empty());
  EXPECT_FALSE(cursor.readByte());
}

// Selects which Reader method readOne calls for a row of the table.
enum class Read { any, integer, int64, octets, oid, bits, sequence };

// The value read, or the error message.
std::string readOne(Read what, const Bytes& input) {
  // Each call reads from a new Reader whose offsets start at 0, which is why the expected messages
  // speak of offset 0.
  auto in = der::Reader::over(input);
  // Turns results of different types into one string: the message on failure, otherwise "ok " and
  // the rendered value. The renderer is called only when there is a value to render.
  auto show = [](auto result, auto render) -> std::string {
    if (!result) return result.error().message;
    return "ok " + render(*result);
  };
  switch (what) {
    case Read::any:
      return show(in.readAny("the element"),
                  [](const der::Element& e) { return der::describeTag(e.tag); });
    case Read::integer:
      // Shows the raw content, sign byte included, so 02 02 00 80 must give 0080 and not 80.
      return show(in.readInteger("the number"),
                  [](const der::Integer& i) { return toHex(i.content); });
    case Read::int64:
      return show(in.readInt64("the number"), [](std::int64_t v) { return std::to_string(v); });
    case Read::octets:
      // Only the count is shown, which keeps the expected text of the 128-byte row short.
      return show(in.readOctetString("the octets"),
                  [](std::span<const std::uint8_t> b) { return std::to_string(b.size()); });
    case Read::oid:
      return show(in.readObjectIdentifier("the curve"),
                  [](std::span<const std::uint8_t> b) { return toHex(b); });
    case Read::bits:
      return show(in.readBitString("the key"), [](const der::BitString& b) {
        return std::to_string(b.unusedBits) + ":" + toHex(b.bytes);
      });
    case Read::sequence:
      return show(in.readConstructed(der::tag::sequence, "the list"),
                  [](const der::Reader& r) { return std::to_string(r.offset()); });
  }
  return "";
}

struct ReadCase {
  Read what;
  std::string input;     // hexadecimal
  std::string expected;  // "ok VALUE", or the message (a prefix of it where it ends in ": ")
};

TEST(DerReader, AcceptsMinimalDefiniteEncodingsAndNamesWhatIsWrongOtherwise) {
  // 128 is the smallest length that no longer fits the one-byte form, so 81 80 is the shortest
  // encoding for it and 82 00 80 is one byte too long.
  const std::string fill128 = repeat("AB ", 128);
  // Accepted rows stand beside near misses. 00 80 needs its zero byte, because 80 alone would be
  // negative; 00 7F does not, so it is refused. The nine-byte integer is well formed but holds
  // 2^63, one more than an int64 can. In the BIT STRING rows the first content byte counts unused
  // bits: F8 ends in three zero bits and passes with 3, while 01 with 1 unused bit has that bit
  // set and fails.
  const ReadCase cases[] = {
      {Read::int64, "02 01 05", "ok 5"},
      {Read::int64, "02 01 FF", "ok -1"},
      {Read::int64, "02 08 7F FF FF FF FF FF FF FF", "ok 9223372036854775807"},
      {Read::int64, "02 08 80 00 00 00 00 00 00 00", "ok -9223372036854775808"},
      {Read::int64, "02 09 00 80 00 00 00 00 00 00 00",
       "asn1: structure error: integer too large: the number at offset 0 has 9 content bytes; "
       "it must fit in 64 bits"},
      {Read::integer, "02 02 00 80", "ok 0080"},
      {Read::integer, "02 02 FF 7F", "ok ff7f"},
      {Read::integer, "02 02 00 7F",
       "asn1: syntax error: INTEGER for the number at offset 0 is not minimally encoded (it "
       "begins 00 7F)"},
      {Read::integer, "02 02 FF 80",
       "asn1: syntax error: INTEGER for the number at offset 0 is not "},
      {Read::integer, "02 00", "asn1: syntax error: empty INTEGER for the number at offset 0"},
      {Read::integer, "30 03 02 01 01",
       "asn1: structure error: expected INTEGER (tag 0x02) for the number, found SEQUENCE (tag "
       "0x30) at offset 0"},
      {Read::integer, "A0 00",
       "asn1: structure error: expected INTEGER (tag 0x02) for the number, found [0] constructed "
       "(tag 0xA0) at offset 0"},
      {Read::integer, "",
       "asn1: syntax error: sequence truncated: expected INTEGER (tag 0x02) for the number at "
       "offset 0, found the end of the data"},
      // Lengths.
      {Read::octets, "04 81 80 " + fill128, "ok 128"},
      {Read::octets, "04 81 05 01 02 03 04 05",
       "asn1: syntax error: non-minimal length 5 for the octets at offset 0; DER requires the "
       "shortest form"},
      {Read::octets, "04 82 00 80 " + fill128, "asn1: syntax error: non-minimal length 128 "},
      {Read::octets, "04 85 00 00 00 00 01 00",
       "asn1: syntax error: length of the octets at offset 0 takes 5 bytes; at most 4 are "
       "supported"},
      {Read::sequence, "30 80 02 01 01 00 00",
       "asn1: syntax error: indefinite length for the list at offset 0; DER requires a definite "
       "length"},
      {Read::octets, "04 05 01 02",
       "asn1: syntax error: data truncated: the octets at offset 0 declares 5 content bytes, "
       "only 2 remain"},
      {Read::octets, "04",
       "asn1: syntax error: data truncated: the octets at offset 0 has a tag "
       "but no length"},
      {Read::octets, "04 82 01", "asn1: syntax error: data truncated: the length of the octets "},
      {Read::any, "1F 22 01 00",
       "asn1: syntax error: high-tag-number form (first byte 0x1F) at offset 0 for the element is "
       "not supported"},
      {Read::any, "81 01 00", "ok [1] primitive (tag 0x81)"},
      // BIT STRING padding.
      {Read::bits, "03 02 00 FF", "ok 0:ff"},
      {Read::bits, "03 02 03 F8", "ok 3:f8"},
      {Read::bits, "03 01 00", "ok 0:"},
      {Read::bits, "03 00", "asn1: syntax error: empty BIT STRING for the key at offset 0"},
      {Read::bits, "03 02 08 00",
       "asn1: syntax error: invalid padding in BIT STRING for the key at offset 0: 8 unused bits "
       "in 1 bytes"},
      {Read::bits, "03 01 01", "asn1: syntax error: invalid padding in BIT STRING for the key "},
      {Read::bits, "03 02 01 01",
       "asn1: syntax error: invalid padding in BIT STRING for the key at offset 0: the 1 unused "
       "bits are not zero"},
      // OBJECT IDENTIFIER form.
      {Read::oid, "06 08 2A 86 48 CE 3D 03 01 07", "ok 2a8648ce3d030107"},
      {Read::oid, "06 00", "asn1: syntax error: empty OBJECT IDENTIFIER for the curve at offset 0"},
      {Read::oid, "06 02 2A 86",
       "asn1: syntax error: OBJECT IDENTIFIER for the curve at offset 0 ends in the middle of an "
       "arc"},
      {Read::oid, "06 03 2A 80 01",
       "asn1: syntax error: OBJECT IDENTIFIER for the curve at offset 0 has an arc with a leading "
       "0x80 byte"},
      {Read::oid, "06 0B 2A FF FF FF FF FF FF FF FF FF 7F",
       "asn1: structure error: OBJECT IDENTIFIER for the curve at offset 0 has an arc too large "},
  };
  for (const ReadCase& c : cases) {
    // Cut to 40 characters because the rows with 128 filler bytes run to several hundred.
    SCOPED_TRACE(c.input.substr(0, 40));
    const std::string actual = readOne(c.what, hex(c.input));
    // Compared only over the length of expected, so a row may give just the start of a message. A
    // shorter actual text still fails, and the full text is printed.
    EXPECT_EQ(actual.substr(0, c.expected.size()), c.expected) << actual;
  }
}

TEST(DerReader, MessagesInsideAnElementGiveOffsetsInTheWholeInput) {
  // The sequence header takes offsets 0 and 1, the version 2 to 4, and the octet string starts at
  // 5, claiming five bytes with none left. Counted from the start of the sequence's contents it
  // would be 3, so the 5 in the message shows that the inner reader kept the outer position.
  const Bytes input = hex("30 05 02 01 01 04 05");
  auto top = der::Reader::over(input);
  auto fields = top.readConstructed(der::tag::sequence, "the key");
  ASSERT_TRUE(fields);
  ASSERT_TRUE(fields->readInt64("the version"));
  auto missing = fields->readOctetString("the private key");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "asn1: syntax error: data truncated: the private key at offset 5 declares 5 content "
            "bytes, only 0 remain");

  // Here the sequence ends cleanly after the version, so the tag itself is missing. The message
  // must then name the enclosing element by its start, offset 0, as well as the place where
  // reading stopped.
  const Bytes shortSequence = hex("30 03 02 01 01");
  auto top2 = der::Reader::over(shortSequence);
  auto fields2 = top2.readConstructed(der::tag::sequence, "the key");
  ASSERT_TRUE(fields2);
  ASSERT_TRUE(fields2->readInt64("the version"));
  EXPECT_EQ(fields2->readOctetString("the private key").error().message,
            "asn1: syntax error: sequence truncated: expected OCTET STRING (tag 0x04) for the "
            "private key at offset 5, found the end of the element that starts at offset 0");
}

TEST(DerReader, OptionalConstructedElementIsReadOnlyWhenItsTagIsNext) {
  // A1 comes first, so asking for [0] must succeed with no value and consume nothing, or the
  // request for [1] would fail. The A0 00 further on shows that only the next element is looked
  // at; there is no search ahead.
  const Bytes input = hex("A1 03 03 01 00 A0 00");
  auto in = der::Reader::over(input);
  auto absent = in.readOptionalConstructed(der::tag::explicit0, "the parameters");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto present = in.readOptionalConstructed(der::tag::explicit1, "the public key field");
  // Two separate checks: the read did not fail, and the element was there.
  ASSERT_TRUE(present && present->has_value());
  // 03 01 00 holds only the count of unused bits, which leaves an empty key.
  EXPECT_EQ((*present)->readBitString("the key")->bytes.size(), 0u);
}

TEST(DerBitString, UnusedBitsShiftTheWholeStringRight) {
  EXPECT_EQ(toHex(der::rightAligned(0, hex("AB CD"))), "abcd");
  // With 4 unused bits AB C0 carries the twelve bits ABC, which move down to 0A BC. The length
  // stays at two bytes.
  EXPECT_EQ(toHex(der::rightAligned(4, hex("AB C0"))), "0abc");
  // The lowest bit of 81 crosses into the next byte: 81 00 shifted by one is 40 80.
  EXPECT_EQ(toHex(der::rightAligned(1, hex("81 00"))), "4080");
}

TEST(DerWriter, WritesShortAndLongLengthsInTheirShortestForm) {
  struct Case {
    std::size_t length;
    std::string header;
  };
  // The lengths lie on both sides of each change of form: 127 and 128, then 255 and 256.
  for (const Case& c : {Case{0, "0400"}, Case{127, "047f"}, Case{128, "048180"},
                        Case{255, "0481ff"}, Case{256, "04820100"}}) {
    der::Writer out;
    out.add(der::tag::octetString, Bytes(c.length, 0x11));
    EXPECT_EQ(toHex(out.bytes()).substr(0, c.header.size()), c.header) << c.length;
    // The header is written in hexadecimal, two digits to a byte. For 256 that makes 4 + 256 = 260
    // bytes, so nothing beyond header and content was written.
    EXPECT_EQ(out.bytes().size(), c.header.size() / 2 + c.length);
  }
  der::Writer small;
  small.addSmallInteger(1);
  small.addBitString(hex("04 AA"));
  // The BIT STRING's length is 3 for two bytes given, as the writer puts the unused-bits byte 00
  // in front of 04 AA.
  EXPECT_EQ(toHex(small.take()),
            "020101030300"
            "04aa");
}

}  // namespace
}  // namespace qm::keys
