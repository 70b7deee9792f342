// SPDX-License-Identifier: ISC
// The helper's side of the pipe protocol: what the program sends reads back
// as sent, and a request that is not one (cut, padded, over its bounds) is
// refused whole; the same for the PIN request and its answer, read on both
// sides. The program's side is tested against a stand-in helper
// (tests/token/helper_test.py).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/protocol.h"

namespace qm::helper {
namespace {

// Round trips build a message with the protocol's writer, strip the frame header in bodyOf and
// give the rest to the matching reader, so both ends are held to one layout. Refusals start from a
// good body that is cut, padded or altered, or from bytes written out by hand. The good form is
// accepted before each table of bad ones runs, so a refusal there is due to the defect named.
// bodyOf also checks that the length in the header equals the bytes behind it.
std::vector<std::uint8_t> bodyOf(const WipedBytes& frame) {
  std::array<std::uint8_t, frameHeaderBytes> header{};
  std::copy_n(frame.begin(), frameHeaderBytes, header.begin());
  // EXPECT, since gtest's ASSERT macros return without a value and this function has one to
  // return.
  EXPECT_EQ(bodyLength(header), frame.size() - frameHeaderBytes);
  return {frame.begin() + frameHeaderBytes, frame.end()};
}

TEST(HelperProtocol, OpenRequestReadsBackAsSent) {
  // Exactly at the bound, so a reader that refused the limit itself would fail here.
  const std::string uri(maxUriBytes, 'u');
  // No PIN and an empty PIN are different requests: comparing the optionals below fails if one
  // comes back as the other.
  for (const auto& pin : {std::optional<WipedString>(), std::optional<WipedString>(""),
                          std::optional<WipedString>(WipedString(std::string(maxPinBytes, '7')))}) {
    auto request = readOpenRequest(bodyOf(openRequest(uri, pin)));
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(std::string_view(request->uri), uri);
    EXPECT_EQ(request->environmentPin, pin);
  }
}

TEST(HelperProtocol, MalformedRequestsAreRefused) {
  const auto good = bodyOf(openRequest("pkcs11:object=k", WipedString("1234")));
  // The writer does not enforce the bounds, so one byte too many reaches the reader, which has to
  // refuse it.
  auto longUri = bodyOf(openRequest(std::string(maxUriBytes + 1, 'u'), std::nullopt));
  auto longPin = bodyOf(openRequest("pkcs11:", WipedString(std::string(maxPinBytes + 1, '7'))));
  auto badFlag = good;
  // The URI has 15 bytes, after 1 for the kind and 2 for its length, so index 18 is the flag. The
  // cuts below use the same offsets: 2 ends inside the length, 10 leaves 7 bytes of URI, 18 ends
  // just before the flag. Another URI in the good request moves them all.
  badFlag[3 + 15] = 2;  // kind, length, URI: then the PIN's flag
  auto padded = good;
  padded.push_back(0);
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
      {"empty", {}},
      {"another kind", {'s'}},
      {"cut in the URI's length", {good.begin(), good.begin() + 2}},
      {"cut in the URI", {good.begin(), good.begin() + 10}},
      {"cut before the PIN's flag", {good.begin(), good.begin() + 18}},
      {"URI over its bound", longUri},
      {"PIN over its bound", longPin},
      {"PIN flag neither 0 nor 1", badFlag},
      {"a byte after the request", padded},
  };
  ASSERT_TRUE(readOpenRequest(good));
  for (const auto& [name, body] : cases) EXPECT_FALSE(readOpenRequest(body)) << name;
  // The PIN comes last, so dropping one byte leaves three digits of four.
  std::vector<std::uint8_t> cut(good.begin(), good.end() - 1);
  EXPECT_FALSE(readOpenRequest(cut)) << "cut in the PIN";
}

TEST(HelperProtocol, SignRequestIsTheDigestAlone) {
  crypto::Digest digest{};
  // A non-zero fill, so a digest left at its initial zeros would not compare equal.
  digest.fill(0xa5);
  const auto body = bodyOf(signRequest(digest));
  ASSERT_EQ(readSignRequest(body), digest);
  EXPECT_FALSE(readSignRequest({body.begin(), body.end() - 1}));
  auto padded = body;
  padded.push_back(0);
  EXPECT_FALSE(readSignRequest(padded));
}

TEST(HelperProtocol, FramesOverTheBoundAreRefused) {
  // The length is big-endian: 0x4000 is 16384, the bound itself, and passes; 16385 is the first
  // refused.
  EXPECT_EQ(bodyLength(std::array<std::uint8_t, 4>{0, 0, 0x40, 0x00}), maxFrameBytes);
  EXPECT_FALSE(bodyLength(std::array<std::uint8_t, 4>{0, 0, 0x40, 0x01}));
  // Read as a signed 32-bit number this would be -1 and slip under an upper bound.
  EXPECT_FALSE(bodyLength(std::array<std::uint8_t, 4>{0xff, 0xff, 0xff, 0xff}));
}

TEST(HelperProtocol, SignatureAnswerReadsBackAsSent) {
  // Coordinates of 28 and 66 bytes, so no single size can be built into the reader.
  for (const auto curve : {crypto::Curve::p224, crypto::Curve::p521}) {
    auto q = crypto::multiplyBase(curve, crypto::SecretScalar{7});
    ASSERT_TRUE(q);
    // Filler, not a signature made with the scalar 7: reading an answer does not verify it. r has
    // the curve's full size and s one byte, so each half must keep its own length.
    const crypto::Signature signature{crypto::Bytes(crypto::curveSize(curve), 0x11), {0x22}};
    auto answer = readSignatureAnswer(bodyOf(signatureAnswer(curve, signature, *q)));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_FALSE(answer->failure);
    EXPECT_EQ(answer->curve, curve);
    EXPECT_EQ(answer->signature.r, signature.r);
    EXPECT_EQ(answer->signature.s, signature.s);
    EXPECT_EQ(answer->q.x, q->x);
    EXPECT_EQ(answer->q.y, q->y);
  }
}

TEST(HelperProtocol, FailureLineStaysOneLine) {
  auto answer = readDoneAnswer(bodyOf(failureAnswer("pkcs11: one\ntwo\x1b")));
  // A failure answer is still a well-formed one: the read succeeds and the helper's report is in
  // the failure field.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->failure, "pkcs11: one?two?");
  // Text over the bound is shortened by the writer, not refused.
  answer = readDoneAnswer(bodyOf(failureAnswer(std::string(maxFailureBytes + 10, 'x'))));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->failure->size(), maxFailureBytes);
}

TEST(HelperProtocol, PinRequestReadsBackAsSent) {
  for (const bool finalTry : {false, true}) {
    for (const bool pinPad : {false, true}) {
      const std::string label(maxLabelBytes, 'L');
      const auto body = bodyOf(pinRequest({label, finalTry, pinPad}));
      ASSERT_TRUE(isPinRequest(body));
      auto request = readPinRequest(body);
      ASSERT_TRUE(request) << request.error().message;
      EXPECT_EQ(request->tokenLabel, label);
      EXPECT_EQ(request->finalTry, finalTry);
      EXPECT_EQ(request->pinPad, pinPad);
    }
  }
  // Cut to the bound; any byte is a label's (the prompt quotes it).
  auto request = readPinRequest(bodyOf(pinRequest({std::string(maxLabelBytes + 5, 'L')})));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->tokenLabel.size(), maxLabelBytes);
  // Unlike a failure's text, a label keeps its control bytes: nothing becomes "?".
  request = readPinRequest(bodyOf(pinRequest({"\x1b[2J\n\xff"})));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->tokenLabel, "\x1b[2J\n\xff");
  // Answers and requests of the other kinds are not PIN requests.
  EXPECT_FALSE(isPinRequest(bodyOf(doneAnswer())));
  EXPECT_FALSE(isPinRequest(bodyOf(failureAnswer("pkcs11: no"))));
  // An empty body has no kind byte to look at and must simply give false.
  EXPECT_FALSE(isPinRequest({}));
}

TEST(HelperProtocol, MalformedPinRequestsAreRefused) {
  using Body = std::vector<std::uint8_t>;
  // Kind, flags, a two-byte length with the high byte first, then the label. Flags of 3 set both
  // known bits; 4 is the first unknown one.
  const Body good = {'p', 3, 0, 2, 'h', 'i'};
  ASSERT_TRUE(readPinRequest(good));
  const std::vector<std::pair<const char*, Body>> cases = {
      {"empty", {}},
      {"another kind", {'a', 0, 0, 0}},
      {"no flags", {'p'}},
      {"an unknown flag", {'p', 4, 0, 0}},
      {"cut in the label's length", {'p', 0, 0}},
      {"label past the body", {'p', 0, 0, 3, 'h', 'i'}},
      {"label over its bound",
       [] {
         // The length's high byte is fixed at 0, so this holds only while maxLabelBytes + 1 is at
         // most 255. Beyond that the cast drops bits and the case no longer tests the bound.
         Body body = {'p', 0, 0, static_cast<std::uint8_t>(maxLabelBytes + 1)};
         body.resize(body.size() + maxLabelBytes + 1, 'L');
         return body;
       }()},
      {"a byte after the label", {'p', 0, 0, 2, 'h', 'i', 0}},
  };
  for (const auto& [name, body] : cases) EXPECT_FALSE(readPinRequest(body)) << name;
}

TEST(HelperProtocol, PinAnswerReadsBackAsSent) {
  const WipedString longest(std::string(maxPinBytes, '7'));
  for (const auto& pin : {WipedString(""), WipedString("246810"), longest}) {
    auto answer = readPinAnswer(bodyOf(pinAnswer({pin, std::nullopt})));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->pin, pin);
    EXPECT_FALSE(answer->failure);
  }
  // Neither PIN nor failure is an answer of its own, distinct from the empty PIN above.
  auto none = readPinAnswer(bodyOf(pinAnswer({})));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->pin);
  EXPECT_FALSE(none->failure);
  // A failure is one line, as the helper's failure answers are.
  auto failed =
      readPinAnswer(bodyOf(pinAnswer({std::nullopt, "terminal: input ended\nbefore\x1b"})));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->pin);
  EXPECT_EQ(failed->failure, "terminal: input ended?before?");
}

TEST(HelperProtocol, MalformedPinAnswersAreRefused) {
  using Body = std::vector<std::uint8_t>;
  // Both length bytes are filled, high one first: a length of 300 would give 1 and 44. The digits
  // added below match it, so only the bound is broken.
  Body longPin = {'a', 0, static_cast<std::uint8_t>((maxPinBytes + 1) >> 8),
                  static_cast<std::uint8_t>(maxPinBytes + 1)};
  longPin.resize(longPin.size() + maxPinBytes + 1, '7');
  ASSERT_TRUE(readPinAnswer(Body{'a', 0, 0, 2, '4', '2'}));
  const std::vector<std::pair<const char*, Body>> cases = {
      {"empty", {}},
      {"another kind", {'p', 1}},
      {"no status", {'a'}},
      {"an unknown status", {'a', 3}},
      {"cut in the PIN's length", {'a', 0, 0}},
      {"PIN past the body", {'a', 0, 0, 3, '4', '2'}},
      {"PIN over its bound", longPin},
      {"a byte after the PIN", {'a', 0, 0, 2, '4', '2', 0}},
      {"a byte after nothing", {'a', 1, 0}},
      {"an empty failure", {'a', 2, 0, 0}},
      {"a failure with a line feed", {'a', 2, 0, 3, 'a', '\n', 'b'}},
      {"a failure with an escape", {'a', 2, 0, 2, 0x1b, 'c'}},
      {"a byte after the failure", {'a', 2, 0, 1, 'x', 0}},
  };
  for (const auto& [name, body] : cases) EXPECT_FALSE(readPinAnswer(body)) << name;
}

// C1 controls start control sequences on some terminals: as lone bytes and
// as U+0080-U+009F in UTF-8. Other UTF-8 text passes.
TEST(HelperProtocol, FailureLineHoldsNoC1Control) {
  // The literals are split after \x9b because a hex escape takes in every hex digit that follows,
  // here the 3 and 1.
  auto answer =
      readDoneAnswer(bodyOf(failureAnswer("a\x9b"
                                          "31m b\xc2\x9b"
                                          "31m c\xc2\x80\xc2\x9f \xc2\xa0é")));
  ASSERT_TRUE(answer);
  // A lone 0x9b and the pair c2 9b each become a single "?". U+00A0 is the first character past
  // the C1 range and stays.
  EXPECT_EQ(answer->failure, "a?31m b?31m c?? \xc2\xa0é");
  // A helper that sends one anyway is not believed.
  for (const std::string line : {"a\x9b", "a\xc2\x9b", "a\x85", "\x7f"}) {
    // Built by hand, since failureAnswer would replace these bytes before they reached the reader.
    WipedBytes body{'f', 0, static_cast<std::uint8_t>(line.size())};
    body.insert(body.end(), line.begin(), line.end());
    EXPECT_FALSE(readDoneAnswer(body)) << line;
  }
}

}  // namespace
}  // namespace qm::helper
