// SPDX-License-Identifier: ISC
// What the program and its token helper say to each other over their pipes.
// Each message is one frame: its body's length (4 bytes, big-endian) and the
// body, whose first byte says what it is. The program asks the helper to open
// a token key (the -k URI and the environment's PIN), then to sign a digest;
// the helper answers each with "done" (for a signature: the curve, r, s and
// the key's public point) or with its failure line. Both sides read the other
// as untrusted input: every length is bounded and every read checked.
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

}  // namespace qm::helper
