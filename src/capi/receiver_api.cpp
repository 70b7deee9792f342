// SPDX-License-Identifier: ISC
// The C interface over the receiver core: pointers checked, outcomes turned
// into statuses and lines, and every exception stopped here, since none may
// cross into a C caller.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "crypto/crypto.h"
#include "quillmar_receiver.h"
#include "receiver/accept_switch.h"
#include "receiver/signature_check.h"
#include "receiver/switch_rule.h"
#include "keys/file_digest.h"

// Each exported function hands its work to run as a lambda, and the helpers inside it return
// outcomes that run turns into a status and a message. Keys enter a set through newSet or
// addToSet, which take the reading step as a parameter and so serve both PEM bytes and files. Data
// signatures end in checkDigestWithAny, whether the digest came from memory, a file, the caller or
// a verifier fed in pieces. Switches go through switchSigner, which finds the signing key before
// options, path or state are looked at. A verifier lives from begin through its updates to one
// finish or abandon.
struct quillmar_keys {
  std::vector<qm::keys::EcdsaPublicKey> keys;
};

// The keys are held by value, so a set that grows or is freed after begin does not change a check
// under way. Updates touch the hash alone; the keys and the signature stay as begin left them
// until finish reads them.
struct quillmar_verifier {
  std::vector<qm::keys::EcdsaPublicKey> keys;
  qm::keys::SignatureHalves signature;
  qm::crypto::Sha256 hash;
};

namespace {

using qm::receiver::Code;
using qm::receiver::Outcome;
using qm::receiver::refuse;

// The first version's quillmar_switch_options: the bits and three fields.
constexpr std::size_t kFirstOptionsSize = 32;
// The bits 1, 2 and 4 together make 7. A new option needs its bit here and its own line in
// switchOptions, or a caller who sets it is refused.
constexpr std::uint64_t kKnownOptions =
    QUILLMAR_OPTION_MAX_AGE | QUILLMAR_OPTION_CLOCK_ALLOWANCE | QUILLMAR_OPTION_NOW;
// Eight bytes of bits and three fields of eight make 32. While this holds, a size that passes the
// test against kFirstOptionsSize also covers the whole memcpy in switchOptions; with a larger
// structure that copy would read past the end of a first-version caller's.
static_assert(sizeof(quillmar_switch_options) == kFirstOptionsSize);

// Running out of memory has no case here, because it arrives as an exception and run gives it its
// status. With no default label, a compiler can warn about a code left out; a value outside the
// list falls through to QUILLMAR_INTERNAL.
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
  return QUILLMAR_INTERNAL;
}

// How many of the first `limit` bytes of text end on a character's edge:
// a cut never leaves half a UTF-8 character behind.
std::size_t cutAt(std::string_view text, std::size_t limit) {
  // text[limit] is the first byte to be dropped. While it has the form 10xxxxxx it continues a
  // character begun earlier, so the cut moves back. For "aé", the bytes 61 C3 A9, a limit of 2
  // would split the é: A9 is a continuation byte, the limit drops to 1, C3 is not one, and "a" is
  // kept.
  while (limit > 0 && limit < text.size() &&
         (static_cast<unsigned char>(text[limit]) & 0xc0) == 0x80)
    --limit;
  // A limit at or past the end of the text comes back unchanged, since nothing is cut there.
  return limit;
}

// The text into the caller's buffer: whole when it fits, else cut with
// "..." to say so (as much of it as fits), always ended by a zero byte. No
// text is longer than QUILLMAR_MESSAGE_MAX, whatever the buffer.
void fill(char* message, std::size_t size, std::string_view text) noexcept {
  // Either condition alone means nothing is written. A size of 0 has no room even for the zero
  // byte, and size - 1 below would wrap round.
  if (message == nullptr || size == 0) return;
  size = std::min<std::size_t>(size, QUILLMAR_MESSAGE_MAX);
  // Strictly less, to leave a place for the zero byte: the 17 characters of "invalid signature"
  // need a buffer of 18.
  if (text.size() < size) {
    std::memcpy(message, text.data(), text.size());
    message[text.size()] = '\0';
    return;
  }
  constexpr std::string_view mark = "...";
  const std::size_t room = size - 1;
  // With a size of 17 that same line has room for 16 characters: 13 are kept and the mark follows,
  // giving "invalid signa...". With room for three or fewer, none of the text is kept.
  const std::size_t kept = room > mark.size() ? cutAt(text, room - mark.size()) : 0;
  std::memcpy(message, text.data(), kept);
  // Only a tiny buffer shortens the mark: a size of 3 gets "..", and a size of 1 just the zero
  // byte.
  const std::size_t marked = std::min(mark.size(), room - kept);
  std::memcpy(message + kept, mark.data(), marked);
  message[kept + marked] = '\0';
}

// Runs one call of the interface: its outcome becomes the status and the
// line (an accepted switch's warning, if any, with QUILLMAR_OK); an exception
// becomes the status of what it is.
template <class Call>
quillmar_status run(char* message, std::size_t size, Call&& call) noexcept {
  // The function is noexcept, so an exception that escaped these handlers would end the caller's
  // process.
  try {
    const auto outcome = call();
    if (outcome) {
      // Decided at compile time, because an Outcome<void> has no warning to read and the first
      // branch would not compile for it.
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*outcome)>, qm::receiver::Accepted>)
        fill(message, size, outcome->warning.value_or(""));
      else
        fill(message, size, "");
      return QUILLMAR_OK;
    }
    // The refusal's own line reaches the caller as the core or a helper worded it, cut only if the
    // buffer is too small.
    fill(message, size, outcome.error().message);
    return statusOf(outcome.error().code);
  } catch (const std::bad_alloc&) {
    // A literal needs no allocation, so this works with memory exhausted. This handler and the
    // next must stand before the one for std::exception, from which both types derive.
    fill(message, size, "out of memory");
    return QUILLMAR_NO_MEMORY;
  } catch (const std::length_error&) {
    // A text or a list past what the library can hold: memory, in effect.
    fill(message, size, "out of memory");
    return QUILLMAR_NO_MEMORY;
  } catch (const std::exception& failure) {
    // Joining the text may itself run out of memory. An exception thrown inside a handler is not
    // caught by the handlers beside it, so it needs this inner try.
    try {
      fill(message, size, std::string("internal error: ") + failure.what());
    } catch (...) {
      fill(message, size, "internal error");
    }
    return QUILLMAR_INTERNAL;
  } catch (...) {
    // Reached by a thrown value that is not a std::exception and so has no text to pass on.
    fill(message, size, "internal error");
    return QUILLMAR_INTERNAL;
  }
}

// The caller gives the noun with its article, as in "the key set is NULL". Building the string can
// throw, so this is called only from within run.
std::unexpected<qm::receiver::Refusal> missing(const char* what) {
  return refuse(Code::argument, std::string(what) + " is NULL");
}

// This has to come first in a check: the functions after it use keys->keys and the signature
// without testing them again. When both are NULL, the key set is the one reported.
Outcome<void> checkKeysAndText(const quillmar_keys* keys, const char* signature) {
  if (keys == nullptr) return missing("the key set");
  if (signature == nullptr) return missing("the signature text");
  return {};
}

// Valid when any key of the set verifies the halves.
Outcome<void> checkDigestWithAny(std::span<const qm::keys::EcdsaPublicKey> keys,
                                 const qm::keys::SignatureHalves& halves,
                                 const qm::crypto::Digest& digest) {
  // This refusal stands if the set has no key. newSet puts one in before it hands a set out, so
  // the loop normally replaces it.
  Outcome<void> checked = refuse(Code::invalid, "invalid signature");
  for (const auto& key : keys) {
    // A refusal of whatever code moves on to the next key, and if none verifies, the last key's
    // refusal is returned.
    checked = qm::receiver::checkDigest(key, halves, digest);
    if (checked) break;
  }
  return checked;
}

// Expects checkKeysAndText to have passed. It parses the signature itself, which for
// quillmar_verify_digest is the only parse and the source of QUILLMAR_MALFORMED.
Outcome<void> verifyDigest(const quillmar_keys* keys, const char* signature,
                           const qm::crypto::Digest& digest) {
  auto halves = qm::receiver::readSignature(signature);
  if (!halves) return std::unexpected(halves.error());
  return checkDigestWithAny(keys->keys, *halves, digest);
}

// The time stamp in either form, after the value: the order the receivers share.
Outcome<std::int64_t> switchTimestamp(const char* value, const char* text,
                                      const std::int64_t* number) {
  // A bad value is reported even when the time stamp is bad too.
  if (auto checked = qm::receiver::checkValue(value); !checked)
    return std::unexpected(checked.error());
  // A non-NULL number selects the numeric form, and the text is then not looked at.
  if (number != nullptr) return qm::receiver::checkTimestamp(*number);
  return qm::receiver::readTimestamp(text);
}

// The key of the set that signed the switch, after the value, the time
// stamp and the signature text are checked.
Outcome<const qm::keys::EcdsaPublicKey*> switchSigner(const quillmar_keys* keys,
                                                      const char* signature, const char* value,
                                                      const char* text, const std::int64_t* number,
                                                      std::int64_t* timestamp) {
  // NULL pointers are all ruled out before any text is read, so a missing time stamp is reported
  // ahead of a malformed value.
  if (auto checked = checkKeysAndText(keys, signature); !checked)
    return std::unexpected(checked.error());
  if (value == nullptr) return missing("the value");
  // Callers pass one form and NULL for the other, so this can only fail for the text form.
  if (number == nullptr && text == nullptr) return missing("the time stamp");
  auto read = switchTimestamp(value, text, number);
  if (!read) return std::unexpected(read.error());
  *timestamp = *read;
  // The underscore is there because signed is a C++ keyword.
  Outcome<void> signed_ = refuse(Code::invalid, "invalid signature");
  for (const auto& key : keys->keys) {
    // The number is what gets checked against the signature, whichever form the caller gave it in.
    signed_ = qm::receiver::checkSwitchSignature(key, signature, value, *timestamp);
    // The pointer leads into the set's own vector. It holds until a key is added, which may move
    // the elements, or the set is freed.
    if (signed_) return &key;
    // Another key can only cure an invalid signature. Other refusals, such as a malformed text,
    // would be the same for each key, so the search ends.
    if (signed_.error().code != Code::invalid) break;
  }
  return std::unexpected(signed_.error());
}

Outcome<void> checkSwitch(const quillmar_keys* keys, const char* signature, const char* value,
                          const char* text, const std::int64_t* number) {
  // Needed only as a place for switchSigner to write; a check without freshness has no use for the
  // time, nor for which key signed.
  std::int64_t timestamp = 0;
  auto signer = switchSigner(keys, signature, value, text, number, &timestamp);
  if (!signer) return std::unexpected(signer.error());
  return {};
}

// The caller's options as the core takes them. A structure is read up to the
// size the caller gave and no further: a newer header's longer one passes
// when what this library does not know of it is zero.
Outcome<qm::receiver::SwitchOptions> switchOptions(const quillmar_switch_options* options,
                                                   std::size_t size) {
  // Starts with the core's defaults, and a field is replaced only when its bit is set.
  qm::receiver::SwitchOptions chosen;
  // With no structure the size means nothing and is not looked at.
  if (options == nullptr) return chosen;
  // Tested before a byte is read, and it also keeps the range scanned below from running
  // backwards.
  if (size < kFirstOptionsSize)
    return refuse(Code::argument, "the options are " + std::to_string(size) +
                                      " bytes, fewer than the " +
                                      std::to_string(kFirstOptionsSize) + " of their first form");
  const auto* bytes = reinterpret_cast<const unsigned char*>(options);
  // For a caller's size of 40 this looks at bytes 32 to 39; for 32 the range is empty.
  if (std::any_of(bytes + sizeof(quillmar_switch_options), bytes + size,
                  [](unsigned char b) { return b != 0; }))
    return refuse(Code::argument, "the options set fields this library does not know");
  quillmar_switch_options known;
  std::memcpy(&known, options, sizeof known);
  // For example, fields of 9 leaves 8 after the known bits 7 are masked off, and is refused rather
  // than half obeyed.
  if ((known.fields & ~kKnownOptions) != 0)
    return refuse(Code::argument, "the options set fields this library does not know");
  // The bit decides, not the number: a max_age of 3600 without its bit is ignored, while 0 with
  // its bit does set an age of 0.
  if ((known.fields & QUILLMAR_OPTION_MAX_AGE) != 0) chosen.maxAge = known.max_age;
  if ((known.fields & QUILLMAR_OPTION_CLOCK_ALLOWANCE) != 0)
    chosen.clockAllowance = known.clock_allowance;
  if ((known.fields & QUILLMAR_OPTION_NOW) != 0) chosen.now = known.now;
  return chosen;
}

Outcome<qm::receiver::Accepted> acceptSwitch(const quillmar_keys* keys, const char* signature,
                                             const char* value, const char* text,
                                             const std::int64_t* number, const char* statePath,
                                             const quillmar_switch_options* options,
                                             std::size_t optionsSize) {
  std::int64_t timestamp = 0;
  // Judged before the options and the path, so a switch with a bad signature gets QUILLMAR_INVALID
  // even when those are wrong too. The signer points into the set, which must therefore stay
  // unchanged until this call returns.
  auto signer = switchSigner(keys, signature, value, text, number, &timestamp);
  if (!signer) return std::unexpected(signer.error());
  auto chosen = switchOptions(options, optionsSize);
  if (!chosen) return std::unexpected(chosen.error());
  if (statePath == nullptr) return missing("the state file path");
  // The core checks the signature again, with the key that made it: one
  // verification more, beside the two flushes of the state file.
  return qm::receiver::acceptSwitch(**signer, signature, value, timestamp, statePath, *chosen);
}

Outcome<qm::keys::EcdsaPublicKey> keyFromPem(const void* pem, std::size_t size) {
  // NULL with a size of 0 is let through as an empty text, for the key reader to judge.
  if (pem == nullptr && size != 0) return missing("the PEM text");
  return qm::receiver::readPublicKey(std::span(static_cast<const std::uint8_t*>(pem), size), "");
}

Outcome<qm::keys::EcdsaPublicKey> keyFromFile(const char* path) {
  if (path == nullptr) return missing("the key file path");
  return qm::receiver::readPublicKeyFile(path);
}

// A new set of the one key read, in *keys.
template <class Read>
quillmar_status newSet(quillmar_keys** keys, char* message, std::size_t size, Read&& read) {
  // Cleared ahead of run, so that the caller finds NULL after a refusal or an exception alike.
  if (keys != nullptr) *keys = nullptr;
  return run(message, size, [&]() -> Outcome<void> {
    // Tested before the key is read, so no file is opened for a set that could not be handed back.
    if (keys == nullptr) return missing("the key set's place");
    auto key = read();
    if (!key) return std::unexpected(key.error());
    // The set stays owned here while push_back may still throw, and is released to the caller only
    // once it holds its key.
    auto set = std::make_unique<quillmar_keys>();
    set->keys.push_back(std::move(*key));
    *keys = set.release();
    return {};
  });
}

// The set is touched only in the last step, after the key has been read in full, so a refused key
// leaves it as it was.
template <class Read>
quillmar_status addToSet(quillmar_keys* keys, char* message, std::size_t size, Read&& read) {
  return run(message, size, [&]() -> Outcome<void> {
    if (keys == nullptr) return missing("the key set");
    auto key = read();
    if (!key) return std::unexpected(key.error());
    // Growing may move the keys already there, which is why no other thread may be using the set
    // now.
    keys->keys.push_back(std::move(*key));
    return {};
  });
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
    case QUILLMAR_INTERNAL: return "internal";
  }
  // A C caller can pass a number that is no enumerator, so this line can be reached although each
  // enumerator has a case.
  return "unknown";
}

int quillmar_status_is_accepted(quillmar_status status) { return status == QUILLMAR_OK ? 1 : 0; }

int quillmar_status_is_error(quillmar_status status) {
  // Everything outside 0 and 100 to 104 counts as an error, so 150 does too. A new verdict after
  // QUILLMAR_REPLAYED has to move the upper bound both here and in quillmar_status_is_verdict.
  return status != QUILLMAR_OK && (status < QUILLMAR_MALFORMED || status > QUILLMAR_REPLAYED) ? 1
                                                                                              : 0;
}

int quillmar_status_is_verdict(quillmar_status status) {
  return status >= QUILLMAR_MALFORMED && status <= QUILLMAR_REPLAYED ? 1 : 0;
}

quillmar_status quillmar_keys_from_pem(const void* pem, size_t size, quillmar_keys** keys,
                                       char* message, size_t message_size) {
  // The lambda runs inside run, so an exception from reading the key becomes a status as well.
  return newSet(keys, message, message_size, [&] { return keyFromPem(pem, size); });
}

quillmar_status quillmar_keys_from_file(const char* path, quillmar_keys** keys, char* message,
                                        size_t message_size) {
  return newSet(keys, message, message_size, [&] { return keyFromFile(path); });
}

quillmar_status quillmar_keys_add_pem(quillmar_keys* keys, const void* pem, size_t size,
                                      char* message, size_t message_size) {
  return addToSet(keys, message, message_size, [&] { return keyFromPem(pem, size); });
}

quillmar_status quillmar_keys_add_file(quillmar_keys* keys, const char* path, char* message,
                                       size_t message_size) {
  return addToSet(keys, message, message_size, [&] { return keyFromFile(path); });
}

size_t quillmar_keys_count(const quillmar_keys* keys) {
  return keys == nullptr ? 0 : keys->keys.size();
}

const char* quillmar_keys_curve(const quillmar_keys* keys, size_t index) {
  // An index equal to the count is already past the end, so a caller can walk the set from 0 until
  // NULL comes back.
  if (keys == nullptr || index >= keys->keys.size()) return nullptr;
  switch (keys->keys[index].curve) {
    case qm::crypto::Curve::p224: return "P-224";
    case qm::crypto::Curve::p256: return "P-256";
    case qm::crypto::Curve::p384: return "P-384";
    case qm::crypto::Curve::p521: return "P-521";
  }
  return nullptr;
}

// Sets are made by C++ new, so they must come back here and not go to C's free, which would leave
// the vector's memory behind.
void quillmar_keys_free(quillmar_keys* keys) { delete keys; }

quillmar_status quillmar_verify_bytes(const quillmar_keys* keys, const char* signature,
                                      const void* data, size_t size, char* message,
                                      size_t message_size) {
  return run(message, message_size, [&]() -> Outcome<void> {
    if (auto checked = checkKeysAndText(keys, signature); !checked) return checked;
    // Parsed here only to keep the order of refusals: a malformed signature is reported before
    // missing data. The halves are dropped, and verifyDigest parses the text again.
    if (auto halves = qm::receiver::readSignature(signature); !halves)
      return std::unexpected(halves.error());
    if (data == nullptr && size != 0) return missing("the data");
    // NULL with a size of 0 gives an empty span, and the signature is then checked against the
    // digest of no bytes.
    const auto bytes = std::span(static_cast<const std::uint8_t*>(data), size);
    return verifyDigest(keys, signature, qm::crypto::sha256(bytes));
  });
}

quillmar_status quillmar_verify_file(const quillmar_keys* keys, const char* signature,
                                     const char* path, char* message, size_t message_size) {
  return run(message, message_size, [&]() -> Outcome<void> {
    if (auto checked = checkKeysAndText(keys, signature); !checked) return checked;
    // Done before the path is looked at, so a malformed signature costs no reading of the file.
    if (auto halves = qm::receiver::readSignature(signature); !halves)
      return std::unexpected(halves.error());
    if (path == nullptr) return missing("the file path");
    auto digest = qm::keys::getFileSha256(path);
    // The digest's error carries a message but no receiver code, so each failure to read becomes
    // QUILLMAR_IO here with its message kept.
    if (!digest) return refuse(Code::io, digest.error().message);
    return verifyDigest(keys, signature, *digest);
  });
}

quillmar_status quillmar_verify_digest(const quillmar_keys* keys, const char* signature,
                                       const unsigned char* digest, size_t digest_size,
                                       char* message, size_t message_size) {
  return run(message, message_size, [&]() -> Outcome<void> {
    if (auto checked = checkKeysAndText(keys, signature); !checked) return checked;
    if (digest == nullptr) return missing("the digest");
    // Tested before the signature is parsed: a wrong size together with a malformed signature
    // gives QUILLMAR_ARGUMENT.
    if (digest_size != 32) return refuse(Code::argument, "a SHA-256 digest is 32 bytes");
    qm::crypto::Digest bytes;
    std::memcpy(bytes.data(), digest, bytes.size());
    return verifyDigest(keys, signature, bytes);
  });
}

quillmar_status quillmar_verify_begin(const quillmar_keys* keys, const char* signature,
                                      quillmar_verifier** verifier, char* message,
                                      size_t message_size) {
  // As in newSet, cleared first so that a failure of whatever kind leaves NULL.
  if (verifier != nullptr) *verifier = nullptr;
  return run(message, message_size, [&]() -> Outcome<void> {
    if (auto checked = checkKeysAndText(keys, signature); !checked) return checked;
    if (verifier == nullptr) return missing("the verifier's place");
    // These halves are kept in the verifier, so a malformed text is refused before any data is fed
    // and finish has nothing left to parse.
    auto halves = qm::receiver::readSignature(signature);
    if (!halves) return std::unexpected(halves.error());
    *verifier = new quillmar_verifier{keys->keys, std::move(*halves), {}};
    return {};
  });
}

quillmar_status quillmar_verify_update(quillmar_verifier* verifier, const void* data, size_t size) {
  // Outside run, as there is no message to fill. A refused piece leaves the verifier alive and its
  // hash unchanged, and the caller still has to finish or abandon it.
  if (verifier == nullptr || (data == nullptr && size != 0)) return QUILLMAR_ARGUMENT;
  // Only the order of the bytes counts, not how they are divided: "ab" then "c" gives the same
  // digest as "abc".
  verifier->hash.update(std::span(static_cast<const std::uint8_t*>(data), size));
  return QUILLMAR_OK;
}

quillmar_status quillmar_verify_finish(quillmar_verifier* verifier, char* message,
                                       size_t message_size) {
  // Takes ownership before anything can fail, and frees the verifier after run has returned, so
  // the lambda may still use it. The caller's pointer is dead afterwards, and abandoning it too
  // would free it twice.
  const std::unique_ptr<quillmar_verifier> owned(verifier);
  return run(message, message_size, [&]() -> Outcome<void> {
    if (verifier == nullptr) return missing("the verifier");
    return checkDigestWithAny(verifier->keys, verifier->signature, verifier->hash.finish());
  });
}

// For a check given up before finish, for instance when the caller's own reading of the data
// fails.
void quillmar_verify_abandon(quillmar_verifier* verifier) { delete verifier; }

quillmar_status quillmar_check_switch(const quillmar_keys* keys, const char* signature,
                                      const char* value, const char* timestamp, char* message,
                                      size_t message_size) {
  // The NULL in last place selects the text form of the time stamp.
  return run(message, message_size,
             [&] { return checkSwitch(keys, signature, value, timestamp, nullptr); });
}

quillmar_status quillmar_check_switch_unix(const quillmar_keys* keys, const char* signature,
                                           const char* value, int64_t timestamp, char* message,
                                           size_t message_size) {
  // The parameter's address is good for the whole call, since run calls the lambda before it
  // returns.
  return run(message, message_size,
             [&] { return checkSwitch(keys, signature, value, nullptr, &timestamp); });
}

quillmar_status quillmar_accept_switch_(const quillmar_keys* keys, const char* signature,
                                        const char* value, const char* timestamp,
                                        const char* state_path,
                                        const quillmar_switch_options* options, size_t options_size,
                                        char* message, size_t message_size) {
  // The lambda returns an Outcome<Accepted>, which is what makes run pass on a warning along with
  // QUILLMAR_OK.
  return run(message, message_size, [&] {
    return acceptSwitch(keys, signature, value, timestamp, nullptr, state_path, options,
                        options_size);
  });
}

quillmar_status quillmar_accept_switch_unix_(const quillmar_keys* keys, const char* signature,
                                             const char* value, int64_t timestamp,
                                             const char* state_path,
                                             const quillmar_switch_options* options,
                                             size_t options_size, char* message,
                                             size_t message_size) {
  // A time stamp of 0 still arrives as a non-NULL pointer, so it is judged as a number and not
  // reported as missing.
  return run(message, message_size, [&] {
    return acceptSwitch(keys, signature, value, nullptr, &timestamp, state_path, options,
                        options_size);
  });
}

}  // extern "C"
