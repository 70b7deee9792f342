// SPDX-License-Identifier: ISC
// quillmar-pkcs11-helper: the one process that loads a token's PKCS#11
// module. The program runs it for a pkcs11: key only, so the module's code,
// its libraries and its threads never share the program's memory; the
// program checks every signature this returns. It reads its requests from
// descriptor 3 and answers on descriptor 4 (helper/protocol.h). It runs in a
// session of its own, without a controlling terminal: the program owns the
// terminal and the PIN prompt, and this asks it for a PIN over the pipes, so
// no module code reads or changes the terminal and a helper that dies leaves
// it as it was. It prints nothing itself: a failure is sent as the line the
// program prints.
#include <array>
#include <optional>
#include <string>

#include "helper/protocol.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "token/token_key.h"
#include "token/uri.h"

namespace {

namespace helper = qm::helper;
namespace platform = qm::platform;

// The next request's body; nothing when the program has gone or sent more
// than a request can be.
std::optional<qm::WipedBytes> receiveRequest() {
  std::array<std::uint8_t, helper::frameHeaderBytes> header{};
  if (!platform::parent::receive(header)) return std::nullopt;
  const auto length = helper::bodyLength(header);
  if (!length) return std::nullopt;
  qm::WipedBytes body(*length);
  if (!platform::parent::receive(body)) return std::nullopt;
  return body;
}

// The prompt is the program's: the question goes over the pipe and the
// answer comes back in wiped memory.
qm::token::PinEntry askTheProgram(const qm::token::PinPrompt& prompt) {
  const bool asked = platform::parent::send(
      helper::pinRequest({std::string(prompt.tokenLabel), prompt.finalTry, prompt.pinPad}));
  auto body = asked ? receiveRequest() : std::nullopt;
  if (!body) return qm::fail("the program did not answer");
  auto answer = helper::readPinAnswer(*body);
  if (!answer) return qm::fail("the token helper got a malformed answer");
  if (const std::optional<std::string>& failure = answer->failure; failure.has_value())
    return qm::fail(*failure);
  return std::move(answer->pin);
}

qm::Result<qm::token::TokenKey> openKey(const qm::WipedBytes& body) {
  auto request = helper::readOpenRequest(body);
  if (!request) return qm::fail("pkcs11: the token helper got a malformed request");
  auto uri = qm::token::parsePkcs11Uri(request->uri);
  if (!uri) return std::unexpected(uri.error());
  return qm::token::TokenKey::open(
      *uri, qm::token::PinSources{std::move(request->environmentPin), askTheProgram});
}

}  // namespace

int main() {
  // It holds the PIN: no core dump, no reading of its memory by others.
  platform::disableCrashDumps();
  platform::initProcess();
  auto opening = receiveRequest();
  if (!opening) return 2;
  auto key = openKey(*opening);
  opening.reset();
  if (!key) {
    (void)platform::parent::send(helper::failureAnswer(key.error().message));
    return 1;
  }
  if (!platform::parent::send(helper::doneAnswer())) return 2;
  auto signing = receiveRequest();
  // The program may end here (a file it could not read): the key is closed.
  if (!signing) return 0;
  auto digest = helper::readSignRequest(*signing);
  if (!digest) {
    (void)platform::parent::send(
        helper::failureAnswer("pkcs11: the token helper got a malformed request"));
    return 1;
  }
  auto signature = key->sign(*digest);
  if (!signature) {
    (void)platform::parent::send(helper::failureAnswer(signature.error().message));
    return 1;
  }
  const bool sent =
      platform::parent::send(helper::signatureAnswer(key->curve(), *signature, key->publicPoint()));
  return sent ? 0 : 2;
}
