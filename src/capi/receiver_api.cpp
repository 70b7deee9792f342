// SPDX-License-Identifier: ISC
// The C interface over the receiver core: pointers checked, outcomes turned
// into statuses and lines, and every exception stopped here, since none may
// cross into a C caller.
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "crypto/crypto.h"
#include "quillmar_receiver.h"
#include "receiver/accept_switch.h"
#include "receiver/signature_check.h"
#include "receiver/switch_rule.h"
#include "keys/file_digest.h"

struct quillmar_key {
  qm::keys::EcdsaPublicKey key;
};

struct quillmar_verifier {
  qm::keys::EcdsaPublicKey key;
  qm::keys::SignatureHalves signature;
  qm::crypto::Sha256 hash;
};

namespace {

using qm::receiver::Code;
using qm::receiver::Outcome;
using qm::receiver::refuse;

quillmar_status statusOf(Code code) {
  switch (code) {
    case Code::malformed: return QUILLMAR_MALFORMED;
    case Code::invalid: return QUILLMAR_INVALID;
    case Code::stale: return QUILLMAR_STALE;
    case Code::future: return QUILLMAR_FUTURE;
    case Code::replayed: return QUILLMAR_REPLAYED;
    case Code::key: return QUILLMAR_KEY;
    case Code::state: return QUILLMAR_STATE;
    case Code::lock: return QUILLMAR_LOCK;
    case Code::io: return QUILLMAR_IO;
    case Code::argument: return QUILLMAR_ARGUMENT;
  }
  return QUILLMAR_ARGUMENT;
}

void fill(char* message, std::size_t size, std::string_view text) noexcept {
  if (message == nullptr || size == 0) return;
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(message, text.data(), n);
  message[n] = '\0';
}

// Runs one call of the interface: its outcome becomes the status and the
// line (an accepted switch's warning, if any, with QUILLMAR_OK); an exception
// (only running out of memory is expected) becomes a status.
template <class Call>
quillmar_status run(char* message, std::size_t size, Call&& call) noexcept {
  try {
    const auto outcome = call();
    if (outcome) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*outcome)>, qm::receiver::Accepted>)
        fill(message, size, outcome->warning.value_or(""));
      else
        fill(message, size, "");
      return QUILLMAR_OK;
    }
    fill(message, size, outcome.error().message);
    return statusOf(outcome.error().code);
  } catch (const std::bad_alloc&) {
    fill(message, size, "out of memory");
    return QUILLMAR_NO_MEMORY;
  } catch (...) {
    fill(message, size, "out of memory");
    return QUILLMAR_NO_MEMORY;
  }
}

std::unexpected<qm::receiver::Refusal> missing(const char* what) {
  return refuse(Code::argument, std::string(what) + " is NULL");
}

Outcome<void> checkKeyAndText(const quillmar_key* key, const char* signature) {
  if (key == nullptr) return missing("the key");
  if (signature == nullptr) return missing("the signature text");
  return {};
}

Outcome<void> verifyDigest(const quillmar_key* key, const char* signature,
                           const qm::crypto::Digest& digest) {
  auto halves = qm::receiver::readSignature(signature);
  if (!halves) return std::unexpected(halves.error());
  return qm::receiver::checkDigest(key->key, *halves, digest);
}

// The time stamp in either form, after the value: the order the receivers share.
Outcome<std::int64_t> switchTimestamp(const char* value, const char* text,
                                      const long long* number) {
  if (value == nullptr) return missing("the value");
  if (auto checked = qm::receiver::checkValue(value); !checked)
    return std::unexpected(checked.error());
  if (number != nullptr) return qm::receiver::checkTimestamp(*number);
  if (text == nullptr) return missing("the time stamp");
  return qm::receiver::readTimestamp(text);
}

Outcome<void> checkSwitch(const quillmar_key* key, const char* signature, const char* value,
                          const char* text, const long long* number) {
  if (auto checked = checkKeyAndText(key, signature); !checked) return checked;
  auto timestamp = switchTimestamp(value, text, number);
  if (!timestamp) return std::unexpected(timestamp.error());
  return qm::receiver::checkSwitchSignature(key->key, signature, value, *timestamp);
}

Outcome<qm::receiver::Accepted> acceptSwitch(const quillmar_key* key, const char* signature,
                                             const char* value, const char* text,
                                             const long long* number, const char* statePath,
                                             const quillmar_switch_options* options) {
  if (auto checked = checkKeyAndText(key, signature); !checked)
    return std::unexpected(checked.error());
  auto timestamp = switchTimestamp(value, text, number);
  if (!timestamp) return std::unexpected(timestamp.error());
  if (statePath == nullptr) {
    // The signature still comes first, as it does for every other argument.
    if (auto signed_ = qm::receiver::checkSwitchSignature(key->key, signature, value, *timestamp);
        !signed_)
      return std::unexpected(signed_.error());
    return missing("the state file path");
  }
  qm::receiver::SwitchOptions chosen;
  if (options != nullptr) {
    if (options->max_age != QUILLMAR_UNSET) chosen.maxAge = options->max_age;
    if (options->clock_allowance != QUILLMAR_UNSET)
      chosen.clockAllowance = options->clock_allowance;
    if (options->now != QUILLMAR_UNSET) chosen.now = options->now;
  }
  return qm::receiver::acceptSwitch(key->key, signature, value, *timestamp, statePath, chosen);
}

}  // namespace

extern "C" {

const char* quillmar_receiver_version(void) { return QUILLMAR_RECEIVER_VERSION; }

const char* quillmar_status_code(quillmar_status status) {
  switch (status) {
    case QUILLMAR_OK: return "ok";
    case QUILLMAR_MALFORMED: return "malformed";
    case QUILLMAR_INVALID: return "invalid";
    case QUILLMAR_STALE: return "stale";
    case QUILLMAR_FUTURE: return "future";
    case QUILLMAR_REPLAYED: return "replayed";
    case QUILLMAR_KEY: return "key";
    case QUILLMAR_STATE: return "state";
    case QUILLMAR_LOCK: return "lock";
    case QUILLMAR_IO: return "io";
    case QUILLMAR_ARGUMENT: return "argument";
    case QUILLMAR_NO_MEMORY: return "no-memory";
  }
  return "unknown";
}

int quillmar_status_is_verdict(quillmar_status status) {
  return status >= QUILLMAR_MALFORMED && status <= QUILLMAR_REPLAYED ? 1 : 0;
}

quillmar_status quillmar_key_from_pem(const void* pem, size_t size, quillmar_key** key,
                                      char* message, size_t message_size) {
  if (key != nullptr) *key = nullptr;
  return run(message, message_size, [&]() -> Outcome<void> {
    if (key == nullptr) return missing("the key's place");
    if (pem == nullptr && size != 0) return missing("the PEM text");
    const auto bytes = std::span(static_cast<const std::uint8_t*>(pem), size);
    auto read = qm::receiver::readPublicKey(bytes, "");
    if (!read) return std::unexpected(read.error());
    *key = new quillmar_key{std::move(*read)};
    return {};
  });
}

quillmar_status quillmar_key_from_file(const char* path, quillmar_key** key, char* message,
                                       size_t message_size) {
  if (key != nullptr) *key = nullptr;
  return run(message, message_size, [&]() -> Outcome<void> {
    if (key == nullptr) return missing("the key's place");
    if (path == nullptr) return missing("the key file path");
    auto read = qm::receiver::readPublicKeyFile(path);
    if (!read) return std::unexpected(read.error());
    *key = new quillmar_key{std::move(*read)};
    return {};
  });
}

const char* quillmar_key_curve(const quillmar_key* key) {
  if (key == nullptr) return nullptr;
  switch (key->key.curve) {
    case qm::crypto::Curve::p224: return "P-224";
    case qm::crypto::Curve::p256: return "P-256";
    case qm::crypto::Curve::p384: return "P-384";
    case qm::crypto::Curve::p521: return "P-521";
  }
  return nullptr;
}

void quillmar_key_free(quillmar_key* key) { delete key; }

quillmar_status quillmar_verify_bytes(const quillmar_key* key, const char* signature,
                                      const void* data, size_t size, char* message,
                                      size_t message_size) {
  return run(message, message_size, [&]() -> Outcome<void> {
    if (auto checked = checkKeyAndText(key, signature); !checked) return checked;
    if (auto halves = qm::receiver::readSignature(signature); !halves)
      return std::unexpected(halves.error());
    if (data == nullptr && size != 0) return missing("the data");
    const auto bytes = std::span(static_cast<const std::uint8_t*>(data), size);
    return verifyDigest(key, signature, qm::crypto::sha256(bytes));
  });
}

quillmar_status quillmar_verify_file(const quillmar_key* key, const char* signature,
                                     const char* path, char* message, size_t message_size) {
  return run(message, message_size, [&]() -> Outcome<void> {
    if (auto checked = checkKeyAndText(key, signature); !checked) return checked;
    if (auto halves = qm::receiver::readSignature(signature); !halves)
      return std::unexpected(halves.error());
    if (path == nullptr) return missing("the file path");
    auto digest = qm::keys::getFileSha256(path);
    if (!digest) return refuse(Code::io, digest.error().message);
    return verifyDigest(key, signature, *digest);
  });
}

quillmar_status quillmar_verify_digest(const quillmar_key* key, const char* signature,
                                       const unsigned char* digest, size_t digest_size,
                                       char* message, size_t message_size) {
  return run(message, message_size, [&]() -> Outcome<void> {
    if (auto checked = checkKeyAndText(key, signature); !checked) return checked;
    if (digest == nullptr) return missing("the digest");
    if (digest_size != 32) return refuse(Code::argument, "a SHA-256 digest is 32 bytes");
    qm::crypto::Digest bytes;
    std::memcpy(bytes.data(), digest, bytes.size());
    return verifyDigest(key, signature, bytes);
  });
}

quillmar_status quillmar_verify_begin(const quillmar_key* key, const char* signature,
                                      quillmar_verifier** verifier, char* message,
                                      size_t message_size) {
  if (verifier != nullptr) *verifier = nullptr;
  return run(message, message_size, [&]() -> Outcome<void> {
    if (auto checked = checkKeyAndText(key, signature); !checked) return checked;
    if (verifier == nullptr) return missing("the verifier's place");
    auto halves = qm::receiver::readSignature(signature);
    if (!halves) return std::unexpected(halves.error());
    *verifier = new quillmar_verifier{key->key, std::move(*halves), {}};
    return {};
  });
}

quillmar_status quillmar_verify_update(quillmar_verifier* verifier, const void* data, size_t size) {
  if (verifier == nullptr || (data == nullptr && size != 0)) return QUILLMAR_ARGUMENT;
  verifier->hash.update(std::span(static_cast<const std::uint8_t*>(data), size));
  return QUILLMAR_OK;
}

quillmar_status quillmar_verify_finish(quillmar_verifier* verifier, char* message,
                                       size_t message_size) {
  const std::unique_ptr<quillmar_verifier> owned(verifier);
  return run(message, message_size, [&]() -> Outcome<void> {
    if (verifier == nullptr) return missing("the verifier");
    return qm::receiver::checkDigest(verifier->key, verifier->signature, verifier->hash.finish());
  });
}

void quillmar_verify_abandon(quillmar_verifier* verifier) { delete verifier; }

quillmar_status quillmar_check_switch(const quillmar_key* key, const char* signature,
                                      const char* value, const char* timestamp, char* message,
                                      size_t message_size) {
  return run(message, message_size,
             [&] { return checkSwitch(key, signature, value, timestamp, nullptr); });
}

quillmar_status quillmar_check_switch_unix(const quillmar_key* key, const char* signature,
                                           const char* value, long long timestamp, char* message,
                                           size_t message_size) {
  return run(message, message_size,
             [&] { return checkSwitch(key, signature, value, nullptr, &timestamp); });
}

void quillmar_switch_options_init(quillmar_switch_options* options) {
  if (options == nullptr) return;
  options->max_age = QUILLMAR_UNSET;
  options->clock_allowance = QUILLMAR_UNSET;
  options->now = QUILLMAR_UNSET;
}

quillmar_status quillmar_accept_switch(const quillmar_key* key, const char* signature,
                                       const char* value, const char* timestamp,
                                       const char* state_path,
                                       const quillmar_switch_options* options, char* message,
                                       size_t message_size) {
  return run(message, message_size, [&] {
    return acceptSwitch(key, signature, value, timestamp, nullptr, state_path, options);
  });
}

quillmar_status quillmar_accept_switch_unix(const quillmar_key* key, const char* signature,
                                            const char* value, long long timestamp,
                                            const char* state_path,
                                            const quillmar_switch_options* options, char* message,
                                            size_t message_size) {
  return run(message, message_size, [&] {
    return acceptSwitch(key, signature, value, nullptr, &timestamp, state_path, options);
  });
}

}  // extern "C"
