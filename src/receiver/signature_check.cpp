// SPDX-License-Identifier: ISC
#include "receiver/signature_check.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "keys/pem.h"
#include "keys/spki.h"
#include "platform/platform.h"

namespace qm::receiver {

namespace {

std::string where(std::string_view name) {
  return name.empty() ? std::string() : ": " + std::string(name);
}

// The label of the first line "-----BEGIN LABEL-----" (a CR before its LF
// allowed) whose label `wanted` accepts, or nothing.
template <class Wanted>
std::optional<std::string_view> beginLabel(std::string_view text, Wanted&& wanted) {
  constexpr std::string_view begin = "-----BEGIN ", dashes = "-----";
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(begin) || !line.ends_with(dashes) ||
        line.size() < begin.size() + dashes.size())
      continue;
    const auto label = line.substr(begin.size(), line.size() - begin.size() - dashes.size());
    if (wanted(label)) return label;
  }
  return std::nullopt;
}

// "PRIVATE KEY" alone or after one word of capitals and digits ("EC ", "RSA ").
bool isPrivateKeyLabel(std::string_view label) {
  constexpr std::string_view privateKey = "PRIVATE KEY";
  if (!label.ends_with(privateKey)) return false;
  label.remove_suffix(privateKey.size());
  if (label.empty()) return true;
  if (!label.ends_with(' ') || label.size() == 1) return false;
  label.remove_suffix(1);
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

}  // namespace

Outcome<keys::EcdsaPublicKey> readPublicKey(std::span<const std::uint8_t> pem,
                                            std::string_view name) {
  const std::string_view text(reinterpret_cast<const char*>(pem.data()), pem.size());
  // The messages are the other receivers': a private key, the likeliest
  // mistake, is named as such, and what is wanted with it.
  if (!beginLabel(text, [](std::string_view label) { return label == "PUBLIC KEY"; })) {
    if (const auto label = beginLabel(text, isPrivateKeyLabel))
      return refuse(Code::key, "a private key (" + std::string(*label) +
                                   ") where a PUBLIC KEY is wanted: give the signer's public.pem" +
                                   where(name));
    return refuse(Code::key, "no PUBLIC KEY in PEM form" + where(name));
  }
  const auto block = keys::readPem(text);
  if (!block || block->type != "PUBLIC KEY")
    return refuse(Code::key, "not an EC public key" + where(name));
  auto key = keys::readPublicKeyInfo(block->bytes);
  if (!key) {
    if (key.error().message.find("unsupported elliptic curve") != std::string::npos)
      return refuse(Code::key, "not on P-224, P-256, P-384 or P-521" + where(name));
    return refuse(Code::key, "not an EC public key" + where(name));
  }
  auto* ecdsa = std::get_if<keys::EcdsaPublicKey>(&*key);
  if (ecdsa == nullptr) return refuse(Code::key, "not an EC public key" + where(name));
  // The verification takes the point as given, so a point off the curve is
  // refused here, once, rather than as an invalid signature every time.
  if (!crypto::isOnCurve(ecdsa->curve, ecdsa->q))
    return refuse(Code::key, "not a point on the key's curve" + where(name));
  return std::move(*ecdsa);
}

Outcome<keys::EcdsaPublicKey> readPublicKeyFile(const std::string& path) {
  auto content = platform::readWholeFile(path, kMaxKeyFileBytes);
  if (!content) return refuse(Code::key, content.error().message);
  return readPublicKey(*content, path);
}

Outcome<keys::SignatureHalves> readSignature(std::string_view text) {
  auto halves = keys::readSignatureText(text);
  if (!halves) return refuse(Code::malformed, "malformed signature text");
  return std::move(*halves);
}

Outcome<void> checkDigest(const keys::EcdsaPublicKey& key, const keys::SignatureHalves& signature,
                          const crypto::Digest& digest) {
  // P-224 signs the leftmost 224 bits of the digest; crypto::verify truncates alike.
  if (!crypto::verify(key.curve, key.q, digest, signature.r, signature.s))
    return refuse(Code::invalid, "invalid signature");
  return {};
}

}  // namespace qm::receiver
