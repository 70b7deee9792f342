// SPDX-License-Identifier: ISC
#include "app/token_helper.h"

#include <array>
#include <span>

#include "helper/protocol.h"
#include "token/pin.h"

namespace qm::app {

namespace {

// Shortest form, as the program prints every signature.
crypto::Bytes shortest(const crypto::Bytes& half) {
  std::size_t zeros = 0;
  while (zeros < half.size() && half[zeros] == 0) ++zeros;
  return crypto::Bytes(half.begin() + static_cast<std::ptrdiff_t>(zeros), half.end());
}

std::unexpected<Error> helperFailed(const std::string& path, std::string_view what) {
  return fail("pkcs11: the token helper " + path + " " + std::string(what));
}

// One frame's body from the helper, or the line that says why there is none.
Result<WipedBytes> receiveFrame(platform::HelperProcess& process, const std::string& path) {
  std::array<std::uint8_t, helper::frameHeaderBytes> header{};
  if (!process.receive(header)) {
    const std::string end = process.finish();
    return helperFailed(path, "ended without an answer" + (end.empty() ? "" : " (" + end + ")"));
  }
  const auto length = helper::bodyLength(header);
  if (!length) return helperFailed(path, "gave a malformed answer");
  WipedBytes body(*length);
  if (!process.receive(body)) return helperFailed(path, "gave a malformed answer");
  return body;
}

// The PIN for a request of the helper's, asked here: the terminal is this
// program's, never the helper's.
helper::PinAnswer askForPin(const helper::PinRequest& request) {
  helper::PinAnswer answer;
  auto typed = token::askAtTerminal({request.tokenLabel, request.finalTry, request.pinPad});
  if (!typed) {
    answer.failure = typed.error().message;
  } else if (std::optional<WipedString>& line = *typed;
             line && line->size() > helper::maxPinBytes) {
    answer.failure =
        "terminal: the line is longer than " + std::to_string(helper::maxPinBytes) + " bytes";
  } else {
    answer.pin = std::move(line);
  }
  return answer;
}

// One answer's body, or the line that says why there is none; the helper's
// PIN requests on the way are answered.
Result<WipedBytes> receiveAnswer(platform::HelperProcess& process, const std::string& path) {
  for (;;) {
    auto body = receiveFrame(process, path);
    if (!body || !helper::isPinRequest(*body)) return body;
    auto request = helper::readPinRequest(*body);
    if (!request) return helperFailed(path, "gave a malformed answer");
    // A helper that has gone says so in its (absent) answer.
    (void)process.send(helper::pinAnswer(askForPin(*request)));
  }
}

}  // namespace

Result<HelperTokenKey> HelperTokenKey::open(std::string_view uri,
                                            const std::optional<WipedString>& environmentPin) {
  if (uri.size() > helper::maxUriBytes)
    return fail("pkcs11 URI: longer than " + std::to_string(helper::maxUriBytes) + " bytes");
  if (environmentPin && environmentPin->size() > helper::maxPinBytes) {
    return fail("pkcs11: the PIN in the environment is longer than " +
                std::to_string(helper::maxPinBytes) + " bytes");
  }
  std::string path = tokenHelperPath;
  auto process = platform::HelperProcess::start(path);
  // A place found unsafe is named as the helper's ("PATH is not safe to
  // run: ..."); a helper that cannot be run says so as "run PATH: ...".
  if (!process && process.error().message.starts_with(path))
    return wrap("pkcs11: the token helper ", process.error());
  if (!process) return wrap("pkcs11: ", process.error());
  HelperTokenKey key(std::move(*process), std::move(path));
  // A helper that ended before reading says so in its (absent) answer.
  (void)key.process_.send(helper::openRequest(uri, environmentPin));
  auto body = receiveAnswer(key.process_, key.path_);
  if (!body) return std::unexpected(body.error());
  auto answer = helper::readDoneAnswer(*body);
  if (!answer) return helperFailed(key.path_, "gave a malformed answer");
  if (const std::optional<std::string>& failure = answer->failure; failure.has_value())
    return fail(*failure);
  return key;
}

Result<crypto::Signature> HelperTokenKey::sign(const crypto::Digest& digest) {
  (void)process_.send(helper::signRequest(digest));
  auto body = receiveAnswer(process_, path_);
  if (!body) return std::unexpected(body.error());
  auto answer = helper::readSignatureAnswer(*body);
  if (!answer) return helperFailed(path_, "gave a malformed answer");
  if (const std::optional<std::string>& failure = answer->failure; failure.has_value())
    return fail(*failure);
  // The helper checked the token's signature; a helper that went wrong must
  // not get a bad signature printed either. This proves only that the answer
  // agrees with itself (see the header).
  if (!crypto::verify(answer->curve, answer->q, digest, answer->signature.r, answer->signature.s)) {
    return helperFailed(path_, "returned a signature that does not verify with its public key");
  }
  (void)process_.finish();
  return crypto::Signature{shortest(answer->signature.r), shortest(answer->signature.s)};
}

}  // namespace qm::app
