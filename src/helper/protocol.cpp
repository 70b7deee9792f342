// SPDX-License-Identifier: ISC
#include "helper/protocol.h"

#include "keys/cursor.h"

namespace qm::helper {

namespace {

// Builds and parses the frames exchanged between the program and its token helper. A frame is a
// big-endian length followed by a body, whose first byte is its kind. Writer assembles whole
// frames, while the read functions expect the body alone, because the receiver has already used
// the header, through bodyLength, to know how much to read. Readers check the kind, bound each
// length before taking the field and refuse leftover bytes, so each field order here must match
// its writer's.
constexpr std::uint8_t openKind = 'o';
constexpr std::uint8_t signKind = 's';
// Shared by the plain acknowledgement and the signature answer. The bytes do not tell the two
// apart by kind, so the receiver has to call the reader for the answer it is waiting for.
constexpr std::uint8_t doneKind = 'k';
constexpr std::uint8_t failureKind = 'f';
constexpr std::uint8_t pinRequestKind = 'p';
constexpr std::uint8_t pinAnswerKind = 'a';

// A PIN request's flags byte; any other bit set is malformed.
constexpr std::uint8_t finalTryFlag = 1;
constexpr std::uint8_t pinPadFlag = 2;

// What a PIN answer holds, after its kind byte.
constexpr std::uint8_t pinTyped = 0;
// No PIN and no failure either, which is distinct from a typed PIN of length zero.
constexpr std::uint8_t pinNone = 1;
constexpr std::uint8_t pinFailed = 2;

// The codes are spelled out so that the wire format does not depend on the enumerators' values. 0
// stands for no curve.
constexpr std::uint8_t curveCode(crypto::Curve curve) {
  switch (curve) {
    case crypto::Curve::p224: return 1;
    case crypto::Curve::p256: return 2;
    case crypto::Curve::p384: return 3;
    case crypto::Curve::p521: return 4;
  }
  return 0;
}

// Searches through curveCode, so the two directions cannot disagree. Code 0, or one above 4,
// matches nothing.
std::optional<crypto::Curve> curveOfCode(std::uint8_t code) {
  for (const auto curve :
       {crypto::Curve::p224, crypto::Curve::p256, crypto::Curve::p384, crypto::Curve::p521}) {
    if (curveCode(curve) == code) return curve;
  }
  return std::nullopt;
}

// A frame under construction: the header's room first, filled in at the end.
class Writer {
 public:
  explicit Writer(std::uint8_t kind) : bytes_(frameHeaderBytes, 0) { bytes_.push_back(kind); }
  void byte(std::uint8_t value) { bytes_.push_back(value); }
  // High byte first, as readU16 expects: 0x0123 goes out as 01 23. Only the low 16 bits are kept,
  // so the value must be below 65536.
  void u16(std::size_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(value));
  }
  // Byte by byte: GCC 12 takes a range insert into this small vector for an
  // out-of-bounds copy (-Warray-bounds), and the frames are a few KiB at most.
  void raw(std::span<const std::uint8_t> value) {
    for (const std::uint8_t byte : value) bytes_.push_back(byte);
  }
  void text(std::string_view value) {
    raw({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
  }
  WipedBytes finish() {
    const std::size_t body = bytes_.size() - frameHeaderBytes;
    // The length counts the kind byte but not the header. A sign request has a body of 1 + 32 = 33
    // bytes, so its last header byte is 33 and those before it are 0.
    for (std::size_t i = 0; i < frameHeaderBytes; ++i)
      bytes_[i] = static_cast<std::uint8_t>(body >> (8 * (frameHeaderBytes - 1 - i)));
    // The buffer is moved out, so a Writer yields one frame and is finished with.
    return std::move(bytes_);
  }

 private:
  WipedBytes bytes_;
};

// Returned as an unexpected value, it converts to whichever Result the calling reader returns.
std::unexpected<Error> malformed(std::string_view what) {
  return fail("malformed " + std::string(what));
}

Result<std::size_t> readU16(keys::Cursor& in) {
  auto bytes = in.readBytes(2);
  if (!bytes) return std::unexpected(bytes.error());
  return static_cast<std::size_t>((*bytes)[0]) << 8 | (*bytes)[1];
}

// A length-prefixed field of at most `bound` bytes.
Result<std::span<const std::uint8_t>> readField(keys::Cursor& in, std::size_t bound) {
  auto size = readU16(in);
  // The bound is checked before any of the field is read, and a missing length gets the same error
  // as one that is too large.
  if (!size || *size > bound) return malformed("field");
  return in.readBytes(*size);
}

// A half of a signature: a one-byte length of at most the curve's size.
Result<crypto::Bytes> readHalf(keys::Cursor& in, std::size_t bound) {
  // One byte is enough for the length, since the largest curve size is 66.
  auto size = in.readByte();
  if (!size || *size > bound) return malformed("signature");
  auto bytes = in.readBytes(*size);
  if (!bytes) return std::unexpected(bytes.error());
  return crypto::Bytes(bytes->begin(), bytes->end());
}

bool isC1(std::uint8_t byte) { return byte >= 0x80 && byte <= 0x9f; }

// The line with each control a terminal may act on made a '?': the C0 bytes,
// DEL, and C1 both as a lone byte 0x80-0x9F (a terminal that reads Latin-1
// acts on one even inside a UTF-8 character) and as U+0080-U+009F in UTF-8
// (C2 80 to C2 9F, one '?' for the two bytes). The failure lines carry bytes
// of the module's (the loader's messages) and of the user's (paths), and a
// stand-in helper's.
std::string printableLine(std::string_view text) {
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    const bool encodedC1 =
        byte == 0xc2 && i + 1 < text.size() && isC1(static_cast<std::uint8_t>(text[i + 1]));
    // Skips the second byte of the pair, so C2 9B gives a single '?'. C2 A9 is no control and
    // passes unchanged.
    if (encodedC1) ++i;
    // The whole chain of || is the condition of the ?:. A continuation byte in the C1 range is
    // replaced even inside a legitimate character: E2 82 AC becomes E2 '?' AC.
    line += byte < 0x20 || byte == 0x7f || isC1(byte) || encodedC1 ? '?' : text[i];
  }
  return line;
}

// A failure line as sent: cut to its bound, never empty, printable bytes only.
std::string oneLine(std::string_view message) {
  // Cutting first is enough to respect the bound, because printableLine never makes a line longer.
  std::string line = printableLine(message.substr(0, maxFailureBytes));
  if (line.empty()) line = "failed";
  return line;
}

// A failure line at the end of a body: printable bytes only.
std::optional<std::string> readLine(keys::Cursor& in) {
  auto line = readField(in, maxFailureBytes);
  // The line has to be the last field of its body, and an empty one is refused, which oneLine
  // never sends.
  if (!line || !in.empty() || line->empty()) return std::nullopt;
  std::string text(line->begin(), line->end());
  // Compares instead of repairing: text that went through oneLine is left unchanged by a second
  // pass, so an honest sender's line passes and one with a control byte is refused.
  if (printableLine(text) != text) return std::nullopt;
  return text;
}

// A failure body after its kind byte.
Result<Answer> readFailure(keys::Cursor& in) {
  auto line = readLine(in);
  if (!line) return malformed("failure answer");
  Answer answer;
  answer.failure = std::move(*line);
  return answer;
}

// The kind byte of an answer: a failure is read whole here.
Result<std::optional<Answer>> readAnswerKind(keys::Cursor& in) {
  auto kind = in.readByte();
  if (!kind) return malformed("answer");
  if (*kind == failureKind) {
    auto failure = readFailure(in);
    if (!failure) return std::unexpected(failure.error());
    return std::optional<Answer>(std::move(*failure));
  }
  if (*kind != doneKind) return malformed("answer");
  return std::optional<Answer>();
}

}  // namespace

std::optional<std::size_t> bodyLength(std::span<const std::uint8_t, frameHeaderBytes> header) {
  std::size_t length = 0;
  for (const std::uint8_t byte : header) length = length << 8 | byte;
  // Refused before the caller sizes a buffer from it, so a header cannot ask for more than
  // maxFrameBytes.
  if (length > maxFrameBytes) return std::nullopt;
  return length;
}

WipedBytes openRequest(std::string_view uri, const std::optional<WipedString>& environmentPin) {
  Writer out(openKind);
  out.u16(uri.size());
  out.text(uri);
  // The presence byte keeps "no PIN in the environment" apart from an empty one, which is sent as
  // 1 and a zero length.
  out.byte(environmentPin ? 1 : 0);
  if (environmentPin) {
    out.u16(environmentPin->size());
    out.text(*environmentPin);
  }
  return out.finish();
}

WipedBytes signRequest(const crypto::Digest& digest) {
  Writer out(signKind);
  out.raw(digest);
  return out.finish();
}

WipedBytes doneAnswer() { return Writer(doneKind).finish(); }

WipedBytes signatureAnswer(crypto::Curve curve, const crypto::Signature& signature,
                           const crypto::Point& q) {
  Writer out(doneKind);
  out.byte(curveCode(curve));
  // r and s carry a length because they may be shorter than the curve's size, for instance without
  // leading zero bytes.
  out.byte(static_cast<std::uint8_t>(signature.r.size()));
  out.raw(signature.r);
  out.byte(static_cast<std::uint8_t>(signature.s.size()));
  out.raw(signature.s);
  // The coordinates go without a length: the reader takes exactly curveSize bytes for each, so
  // both must have that width.
  out.raw(q.x);
  out.raw(q.y);
  return out.finish();
}

WipedBytes failureAnswer(std::string_view message) {
  const std::string line = oneLine(message);
  Writer out(failureKind);
  out.u16(line.size());
  out.text(line);
  return out.finish();
}

Result<OpenRequest> readOpenRequest(std::span<const std::uint8_t> body) {
  keys::Cursor in(body);
  if (!in.skipByte(openKind)) return malformed("open request");
  auto uri = readField(in, maxUriBytes);
  if (!uri) return malformed("open request");
  OpenRequest request;
  request.uri = WipedString(uri->begin(), uri->end());
  auto hasPin = in.readByte();
  // Only 0 and 1 are valid here, so each request has one encoding of the flag.
  if (!hasPin || *hasPin > 1) return malformed("open request");
  if (*hasPin == 1) {
    auto pin = readField(in, maxPinBytes);
    if (!pin) return malformed("open request");
    request.environmentPin.emplace(pin->begin(), pin->end());
  }
  if (!in.empty()) return malformed("open request");
  return request;
}

Result<crypto::Digest> readSignRequest(std::span<const std::uint8_t> body) {
  keys::Cursor in(body);
  crypto::Digest digest{};
  if (!in.skipByte(signKind)) return malformed("sign request");
  auto bytes = in.readBytes(digest.size());
  // Together with the fixed-size read, this accepts exactly one digest after the kind byte,
  // neither shorter nor longer.
  if (!bytes || !in.empty()) return malformed("sign request");
  std::copy(bytes->begin(), bytes->end(), digest.begin());
  return digest;
}

Result<Answer> readDoneAnswer(std::span<const std::uint8_t> body) {
  keys::Cursor in(body);
  auto kind = readAnswerKind(in);
  if (!kind) return std::unexpected(kind.error());
  // A failure answer is well formed, so it comes back as a successful Result with failure set.
  // Callers have to look at that field as well as at the Result.
  if (std::optional<Answer>& failure = *kind; failure.has_value()) return std::move(*failure);
  if (!in.empty()) return malformed("answer");
  return Answer();
}

Result<Answer> readSignatureAnswer(std::span<const std::uint8_t> body) {
  keys::Cursor in(body);
  auto kind = readAnswerKind(in);
  if (!kind) return std::unexpected(kind.error());
  if (std::optional<Answer>& failure = *kind; failure.has_value()) return std::move(*failure);
  auto code = in.readByte();
  const auto curve = code ? curveOfCode(*code) : std::nullopt;
  if (!curve) return malformed("signature answer");
  const std::size_t size = crypto::curveSize(*curve);
  Answer answer;
  answer.curve = *curve;
  auto r = readHalf(in, size);
  // Each step runs only if the one before succeeded and otherwise passes its error along. Checking
  // y alone therefore covers r, s and x, and makes the dereferences below valid.
  auto s = r ? readHalf(in, size) : std::unexpected(r.error());
  auto x = s ? in.readBytes(size) : std::unexpected(s.error());
  auto y = x ? in.readBytes(size) : std::unexpected(x.error());
  if (!y || !in.empty()) return malformed("signature answer");
  answer.signature = {std::move(*r), std::move(*s)};
  answer.q = {crypto::Bytes(x->begin(), x->end()), crypto::Bytes(y->begin(), y->end())};
  // The coordinates come from the other process, so the right length is not enough: the point must
  // also lie on the curve named in the answer.
  if (!crypto::isOnCurve(answer.curve, answer.q)) return malformed("signature answer");
  return answer;
}

WipedBytes pinRequest(const PinRequest& request) {
  // Cut to the bound readPinRequest enforces, since a longer label would make the whole request
  // malformed. The cut counts bytes and may fall inside a UTF-8 character.
  const std::string_view label = std::string_view(request.tokenLabel).substr(0, maxLabelBytes);
  Writer out(pinRequestKind);
  out.byte((request.finalTry ? finalTryFlag : 0) | (request.pinPad ? pinPadFlag : 0));
  out.u16(label.size());
  out.text(label);
  return out.finish();
}

// Looks at the kind without consuming it, so the same body can then go to readPinRequest or to an
// answer's reader.
bool isPinRequest(std::span<const std::uint8_t> body) {
  return !body.empty() && body.front() == pinRequestKind;
}

Result<PinRequest> readPinRequest(std::span<const std::uint8_t> body) {
  keys::Cursor in(body);
  if (!in.skipByte(pinRequestKind)) return malformed("PIN request");
  auto flags = in.readByte();
  // Masks out the known flags and refuses whatever remains: 3 (both flags) passes, 4 does not.
  if (!flags || (*flags & ~(finalTryFlag | pinPadFlag)) != 0) return malformed("PIN request");
  auto label = readField(in, maxLabelBytes);
  if (!label || !in.empty()) return malformed("PIN request");
  PinRequest request;
  request.tokenLabel.assign(label->begin(), label->end());
  request.finalTry = (*flags & finalTryFlag) != 0;
  request.pinPad = (*flags & pinPadFlag) != 0;
  return request;
}

WipedBytes pinAnswer(const PinAnswer& answer) {
  Writer out(pinAnswerKind);
  // A failure takes precedence: if both fields are set, the PIN is not sent.
  if (answer.failure) {
    const std::string line = oneLine(*answer.failure);
    out.byte(pinFailed);
    out.u16(line.size());
    out.text(line);
  } else if (answer.pin) {
    out.byte(pinTyped);
    out.u16(answer.pin->size());
    out.text(*answer.pin);
  } else {
    out.byte(pinNone);
  }
  return out.finish();
}

Result<PinAnswer> readPinAnswer(std::span<const std::uint8_t> body) {
  keys::Cursor in(body);
  if (!in.skipByte(pinAnswerKind)) return malformed("PIN answer");
  auto what = in.readByte();
  if (!what) return malformed("PIN answer");
  PinAnswer answer;
  switch (*what) {
    case pinTyped: {
      auto pin = readField(in, maxPinBytes);
      // An empty PIN is accepted here and stays distinct from pinNone, because answer.pin is then
      // set.
      if (!pin || !in.empty()) return malformed("PIN answer");
      answer.pin.emplace(pin->begin(), pin->end());
      return answer;
    }
    case pinNone:
      if (!in.empty()) return malformed("PIN answer");
      return answer;
    case pinFailed:
      // readLine also checks that nothing follows the line, so this case needs no check of its own
      // for leftover bytes.
      answer.failure = readLine(in);
      if (!answer.failure) return malformed("PIN answer");
      return answer;
    default: return malformed("PIN answer");
  }
}

}  // namespace qm::helper
