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

// Where an existing key file (or a link in its place, never the link's
// target) is to go: STEM.old.NANOSECONDS.pem, or nothing when the key file is
// absent. A taken name stops the run before this file is moved.
Result<std::string> rotatedName(const std::string& path, const std::string& stem,
                                const NanosecondClock& clock) {
  if (!nameTaken(path)) return std::string();
  std::string rotated = stem + ".old." + std::to_string(clock()) + ".pem";
  if (nameTaken(rotated)) return fail("file exist: " + rotated);
  return rotated;
}

// The rename never replaces a file, so a name taken after the test fails
// instead of destroying an older rotated key.
Result<void> rotate(const std::string& path, const std::string& rotated) {
  if (rotated.empty()) return {};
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

  // One run at a time in this folder: two runs that interleave would leave
  // one run's private key beside the other's public key.
  auto lock = platform::FolderLock::acquire(".");
  if (!lock) return std::unexpected(lock.error());

  // The old pair is looked at first: a taken rotated name is the answer
  // whatever else would fail later.
  auto privateRotated = rotatedName(privateKeyFile, "private", clock);
  if (!privateRotated) return std::unexpected(privateRotated.error());
  auto publicRotated = rotatedName(publicKeyFile, "public", clock);
  if (!publicRotated) {
    // The private key file is moved aside before its partner's rotated name
    // is found taken, as it is when the two are rotated one after the other.
    if (auto moved = rotate(privateKeyFile, *privateRotated); !moved) return moved;
    (void)platform::syncWorkingFolder();
    return std::unexpected(publicRotated.error());
  }

  // A request to terminate waits until the new files have their names or are
  // gone, so that no key is left under a temporary name.
  const platform::TerminationDeferred deferred;
  // Both new files are whole and on disk before the old pair is touched, so
  // a full disk or an I/O error leaves the old pair where it was; a name is
  // only ever given to a complete file.
  auto newPrivate = platform::PreparedFile::prepare(privateKeyFile, bytesOf(privatePem));
  if (!newPrivate) return std::unexpected(newPrivate.error());
  auto newPublic = platform::PreparedFile::prepare(publicKeyFile, bytesOf(publicPem));
  if (!newPublic) return std::unexpected(newPublic.error());

  auto moved = rotate(privateKeyFile, *privateRotated);
  if (moved) moved = rotate(publicKeyFile, *publicRotated);
  if (moved) moved = newPrivate->publish();
  if (moved) moved = newPublic->publish();
  // The new names and the renames must survive a crash, also those made
  // before a failure.
  const auto synced = platform::syncWorkingFolder();
  if (!moved) return moved;
  return synced;
}

Result<void> generateKeyPair(cli::Context& context) {
  return generateKeyPairWith(context, platform::unixNanoseconds);
}

}  // namespace qm::app
