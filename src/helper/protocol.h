// SPDX-License-Identifier: ISC
// What the program and its token helper say to each other over their pipes.
// Each message is one frame: its body's length (4 bytes, big-endian) and the
// body, whose first byte says what it is. The program asks the helper to open
// a token key (the -k URI and the environment's PIN), then to sign a digest;
// the helper answers each with "done" (for a signature: the curve, r, s and
// the key's public point) or with its failure line. Before its answer the
// helper may ask for a PIN: the program owns the terminal and the prompt, and
// answers with the PIN typed, with nothing (no terminal; or a PIN pad, where
// the user is only told to use the pad) or with the line of a failed entry.
// Both sides read the other as untrusted input: every length is bounded and
// every read checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/wiped.h"
#include "crypto/crypto.h"

namespace qm::helper {

inline constexpr std::size_t frameHeaderBytes = 4;
inline constexpr std::size_t maxFrameBytes = 16384;
inline constexpr std::size_t maxUriBytes = 8192;
inline constexpr std::size_t maxPinBytes = 4096;
inline constexpr std::size_t maxFailureBytes = 2048;
// A token's label: CK_TOKEN_INFO's field.
inline constexpr std::size_t maxLabelBytes = 32;

// The body's length that a frame header announces; nothing when it exceeds
// maxFrameBytes.
std::optional<std::size_t> bodyLength(std::span<const std::uint8_t, frameHeaderBytes> header);

// Whole frames, header included. Wiped: the open request holds the PIN.
// The URI and the PIN must be within their bounds (the caller checks).
WipedBytes openRequest(std::string_view uri, const std::optional<WipedString>& environmentPin);
WipedBytes signRequest(const crypto::Digest& digest);
WipedBytes doneAnswer();
WipedBytes signatureAnswer(crypto::Curve curve, const crypto::Signature& signature,
                           const crypto::Point& q);
// Cut to maxFailureBytes; a control byte (C0, DEL, C1 as a byte or in UTF-8)
// becomes '?', so the line stays one line and works no terminal. The reader
// refuses a line that holds one.
WipedBytes failureAnswer(std::string_view message);

struct OpenRequest {
  WipedString uri;
  std::optional<WipedString> environmentPin;
};

// Bodies. A failure means the bytes are not such a message; its text says
// where, never what the bytes were.
Result<OpenRequest> readOpenRequest(std::span<const std::uint8_t> body);
Result<crypto::Digest> readSignRequest(std::span<const std::uint8_t> body);

struct Answer {
  std::optional<std::string> failure;  // the helper's failure line
  // Of a signature answer: the signature and the public point it must verify
  // with, the point checked to be on the curve.
  crypto::Curve curve = crypto::Curve::p256;
  crypto::Signature signature;
  crypto::Point q;
};
Result<Answer> readDoneAnswer(std::span<const std::uint8_t> body);
Result<Answer> readSignatureAnswer(std::span<const std::uint8_t> body);

// The helper's question before an answer: what the prompt must say.
struct PinRequest {
  std::string tokenLabel;
  bool finalTry = false;  // the token's last PIN try before it locks
  bool pinPad = false;    // the token's own PIN pad takes it: no PIN is read
};
// The label is cut to maxLabelBytes.
WipedBytes pinRequest(const PinRequest& request);
// Whether a body from the helper is a PIN request rather than an answer.
bool isPinRequest(std::span<const std::uint8_t> body);
Result<PinRequest> readPinRequest(std::span<const std::uint8_t> body);

// The program's reply to a PIN request. Neither a PIN nor a failure: nothing
// was read (no terminal, or the pad was pointed to).
struct PinAnswer {
  std::optional<WipedString> pin;
  std::optional<std::string> failure;  // why the entry failed, one line
};
// A PIN within maxPinBytes (the caller checks); a failure line is cut and
// made one line as failureAnswer's is.
WipedBytes pinAnswer(const PinAnswer& answer);
Result<PinAnswer> readPinAnswer(std::span<const std::uint8_t> body);

}  // namespace qm::helper
