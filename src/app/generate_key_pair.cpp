// SPDX-License-Identifier: ISC
// `generate`: a fresh P-256 key pair, the old pair moved aside, the new one written.
#include "app/generate_key_pair.h"

#include <string>

#include "app/application.h"
#include "crypto/crypto.h"
#include "keys/pem.h"
#include "keys/sec1.h"
#include "keys/spki.h"
#include "platform/platform.h"

namespace qm::app {

namespace {

constexpr const char* privateKeyFile = "private.pem";
constexpr const char* publicKeyFile = "public.pem";

// Whether anything holds the name, a symbolic link included whatever it
// points to: such a name must be moved aside before the new key can take it.
bool nameTaken(const std::string& path) {
  return platform::queryName(path) != platform::PathStatus::missing;
}

// Moves an existing key file (or a link in its place, never the link's
// target) to STEM.old.NANOSECONDS.pem. The rename never replaces a file, so a
// name taken after the test fails instead of destroying an older rotated key.
Result<void> rotate(const std::string& path, const std::string& stem,
                    const NanosecondClock& clock) {
  if (!nameTaken(path)) return {};
  const std::string rotated = stem + ".old." + std::to_string(clock()) + ".pem";
  if (nameTaken(rotated)) return fail("file exist: " + rotated);
  return platform::renameNoReplace(path, rotated);
}

std::span<const std::uint8_t> bytesOf(const WipedString& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<void> generateKeyPairWith(cli::Context& context, const NanosecondClock& clock) {
  auto d = crypto::randomScalar(crypto::Curve::p256);
  if (!d) return std::unexpected(d.error());
  auto q = crypto::multiplyBase(crypto::Curve::p256, *d);
  if (!q) return std::unexpected(q.error());
  const keys::KeyPair key{crypto::Curve::p256, std::move(*d), std::move(*q)};

  auto privateDer = keys::writeEcPrivateKey(key);
  if (!privateDer) return std::unexpected(privateDer.error());
  const WipedString privatePem = keys::writePem("EC PRIVATE KEY", *privateDer);

  auto publicDer = keys::writePublicKeyInfo({key.curve, key.q});
  if (!publicDer) return std::unexpected(publicDer.error());
  const WipedString publicPem = keys::writePem("PUBLIC KEY", *publicDer);

  // Printed before any file is touched, so the user sees the key even when a
  // later step fails.
  context.out().append(publicPem.data(), publicPem.size());
  context.out() += '\n';

  // Both new files are whole and on disk before the old pair is touched, so
  // a full disk or an I/O error leaves the old pair where it was; a name is
  // only ever given to a complete file.
  auto newPrivate = platform::PreparedFile::prepare(privateKeyFile, bytesOf(privatePem));
  if (!newPrivate) return std::unexpected(newPrivate.error());
  auto newPublic = platform::PreparedFile::prepare(publicKeyFile, bytesOf(publicPem));
  if (!newPublic) return std::unexpected(newPublic.error());

  if (auto moved = rotate(privateKeyFile, "private", clock); !moved) return moved;
  if (auto moved = rotate(publicKeyFile, "public", clock); !moved) return moved;
  if (auto published = newPrivate->publish(); !published) return published;
  if (auto published = newPublic->publish(); !published) return published;
  // The new names and the renames must survive a crash right after success.
  return platform::syncWorkingFolder();
}

Result<void> generateKeyPair(cli::Context& context) {
  return generateKeyPairWith(context, platform::unixNanoseconds);
}

}  // namespace qm::app
