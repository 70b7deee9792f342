// SPDX-License-Identifier: ISC
#include "receiver/signature_check.h"

#include "receiver/key_file.h"
#include "platform/platform.h"

namespace qm::receiver {

namespace {

std::string where(std::string_view name) {
  return name.empty() ? std::string() : ": " + std::string(name);
}

}  // namespace

Outcome<keys::EcdsaPublicKey> readPublicKey(std::span<const std::uint8_t> pem,
                                            std::string_view name) {
  auto key = readKeyFile(pem);
  if (!key) key.error().message += where(name);
  return key;
}

Outcome<keys::EcdsaPublicKey> readPublicKeyFile(const std::string& path) {
  auto content = platform::readWholeFile(path, kMaxKeyFileBytes);
  if (!content) return refuse(Code::key, content.error().message);
  return readPublicKey(*content, path);
}

Outcome<keys::SignatureHalves> readSignature(std::string_view text) {
  // A service reads the text from a `.sig` file, which holds it as quillmar
  // printed it: followed by a line feed, or CR LF where Windows wrote it. One
  // such line end is taken off; any other is left to be refused.
  if (text.ends_with("\r\n"))
    text.remove_suffix(2);
  else if (text.ends_with('\n'))
    text.remove_suffix(1);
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
