// SPDX-License-Identifier: ISC
#include "receiver/switch_rule.h"

#include <span>

#include "crypto/crypto.h"
#include "receiver/signature_check.h"

namespace qm::receiver {

namespace {

// Decimal digits as bytes: a digit of another script, or one with its high
// bit set, is no digit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// 1 to 18 digits, no leading zero.
std::optional<std::int64_t> readSeconds(std::string_view text) {
  if (text.empty() || text.size() > 18 || text[0] == '0') return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

Outcome<std::int64_t> readTimestamp(std::string_view text) {
  const auto seconds = readSeconds(text);
  if (!seconds) return refuse(Code::malformed, "malformed time stamp");
  return *seconds;
}

Outcome<std::int64_t> checkTimestamp(std::int64_t timestamp) {
  if (timestamp < 1 || timestamp >= kTimestampLimit)
    return refuse(Code::malformed, "malformed time stamp");
  return timestamp;
}

Outcome<void> checkValue(std::string_view value) {
  if (value != "true" && value != "false")
    return refuse(Code::malformed, "value must be true or false");
  return {};
}

std::string switchMessage(std::string_view value, std::int64_t timestamp) {
  return std::string(value) + std::to_string(timestamp);
}

Outcome<void> checkSwitchSignature(const keys::EcdsaPublicKey& key, std::string_view signatureText,
                                   std::string_view value, std::int64_t timestamp) {
  auto signature = readSignature(signatureText);
  if (!signature) return std::unexpected(signature.error());
  const std::string message = switchMessage(value, timestamp);
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  return checkDigest(key, *signature, crypto::sha256(bytes));
}

std::optional<Refusal> freshnessRefusal(std::int64_t timestamp,
                                        std::optional<std::int64_t> lastAccepted, std::int64_t now,
                                        std::int64_t maxAge, std::int64_t clockAllowance) {
  // As differences, which cannot overflow: a time stamp is below 10^18 and
  // the clock, the allowance and the age are 0 or more.
  if (timestamp - now > clockAllowance) return Refusal{Code::future, "too far in the future"};
  if (lastAccepted && timestamp <= *lastAccepted)
    return Refusal{Code::replayed, "not newer than the last accepted switch (" +
                                       std::to_string(*lastAccepted) + ")"};
  if (now - timestamp > maxAge) return Refusal{Code::stale, "too old"};
  return std::nullopt;
}

}  // namespace qm::receiver
