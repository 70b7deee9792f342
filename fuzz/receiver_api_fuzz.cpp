// SPDX-License-Identifier: ISC
// The C interface of libquillmar-receiver over any input: key bytes,
// signature text, switch value and time stamp. Whatever comes in, a call
// gives one of the statuses, a message ended inside its buffer, and the same
// verdict on data as on the data's digest, with one key or a set of two.
#include <quillmar_receiver.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto.h"

namespace {

// A valid key, so that inputs whose key bytes are refused still reach the checks.
const quillmar_keys* fallbackKey() {
  static quillmar_keys* keys = [] {
    quillmar_keys* read = nullptr;
    if (quillmar_keys_from_file(QUILLMAR_FUZZ_KEY, &read, nullptr, 0) != QUILLMAR_OK) std::abort();
    return read;
  }();
  return keys;
}

void expectSane(quillmar_status status, const char* message, std::size_t size) {
  const bool known = status == QUILLMAR_OK ||
                     (status >= QUILLMAR_MALFORMED && status <= QUILLMAR_REPLAYED) ||
                     (status >= QUILLMAR_KEY && status <= QUILLMAR_ARGUMENT);
  if (!known) std::abort();
  if (std::memchr(message, '\0', size) == nullptr) std::abort();
  if ((status == QUILLMAR_OK) != (message[0] == '\0')) std::abort();
}

// The input's fields, separated by zero bytes: key PEM, signature text, value, time stamp.
std::vector<std::string> fields(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && out.size() < 4)
      out.emplace_back();
    else
      out.back() += static_cast<char>(data[i]);
  }
  out.resize(4);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto field = fields(data, size);
  char message[48];
  quillmar_keys* parsed = nullptr;
  quillmar_status status =
      quillmar_keys_from_pem(field[0].data(), field[0].size(), &parsed, message, sizeof message);
  expectSane(status, message, sizeof message);
  if ((status == QUILLMAR_OK) != (parsed != nullptr)) std::abort();
  const quillmar_keys* key = parsed != nullptr ? parsed : fallbackKey();
  const char* signature = field[1].c_str();

  // Data and its digest give one verdict, in one piece or in two.
  const std::string& bytes = field[2];
  const auto digest = qm::crypto::sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  const quillmar_status whole =
      quillmar_verify_bytes(key, signature, bytes.data(), bytes.size(), message, sizeof message);
  expectSane(whole, message, sizeof message);
  status =
      quillmar_verify_digest(key, signature, digest.data(), digest.size(), message, sizeof message);
  expectSane(status, message, sizeof message);
  if (status != whole) std::abort();
  quillmar_verifier* verifier = nullptr;
  status = quillmar_verify_begin(key, signature, &verifier, message, sizeof message);
  expectSane(status, message, sizeof message);
  if (status == QUILLMAR_OK) {
    const std::size_t half = bytes.size() / 2;
    if (quillmar_verify_update(verifier, bytes.data(), half) != QUILLMAR_OK ||
        quillmar_verify_update(verifier, bytes.data() + half, bytes.size() - half) != QUILLMAR_OK)
      std::abort();
    status = quillmar_verify_finish(verifier, message, sizeof message);
    expectSane(status, message, sizeof message);
  }
  if (status != whole) std::abort();

  // A switch with its time stamp as text, and as the number the text spells.
  status = quillmar_check_switch(key, signature, field[2].c_str(), field[3].c_str(), message,
                                 sizeof message);
  expectSane(status, message, sizeof message);
  std::int64_t number = 0;
  std::memcpy(&number, field[3].data(), std::min(field[3].size(), sizeof number));
  status =
      quillmar_check_switch_unix(key, signature, field[2].c_str(), number, message, sizeof message);
  expectSane(status, message, sizeof message);

  // The same key bytes added to a set that holds the fallback key: the set
  // gives the verdict of either key, never less than the fallback key's alone.
  if (parsed != nullptr) {
    const quillmar_status alone =
        quillmar_verify_bytes(fallbackKey(), signature, bytes.data(), bytes.size(), nullptr, 0);
    status = quillmar_keys_add_file(parsed, QUILLMAR_FUZZ_KEY, message, sizeof message);
    if (status != QUILLMAR_OK) std::abort();
    const quillmar_status both = quillmar_verify_bytes(parsed, signature, bytes.data(),
                                                       bytes.size(), message, sizeof message);
    expectSane(both, message, sizeof message);
    const bool eitherHolds = whole == QUILLMAR_OK || alone == QUILLMAR_OK;
    if ((both == QUILLMAR_OK) != eitherHolds) std::abort();
  }
  quillmar_keys_free(parsed);
  return 0;
}
