// SPDX-License-Identifier: ISC
// A token key signed with through the token helper: on POSIX the program
// itself never loads a PKCS#11 module (a module is third-party code, and a
// fully static program cannot load one), so a small helper program of ours,
// installed beside it, does it and returns what the token signed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/wiped.h"
#include "crypto/crypto.h"
#include "platform/process.h"

namespace qm::app {

class HelperTokenKey {
 public:
  // Starts the helper and has it open the key the URI names, with the
  // environment's PIN when there is one. When the helper needs a PIN and has
  // none it asks, and the PIN is asked for here, at this program's terminal
  // (the helper has none). A failure is the helper's line, or one line
  // saying that the helper is missing, ended or answered garbage.
  static Result<HelperTokenKey> open(std::string_view uri,
                                     const std::optional<WipedString>& environmentPin);
  // The token's signature of the digest, checked here against the public
  // point that came with it before it is returned. That shows the answer to
  // be a valid signature by the key the token reported for the object, not
  // that it is the key the signer published: a helper or token that signs
  // with another key and reports that key passes. `quillmar verify` with the
  // exported public key is the check of that.
  Result<crypto::Signature> sign(const crypto::Digest& digest);

 private:
  HelperTokenKey(platform::HelperProcess process, std::string path)
      : process_(std::move(process)), path_(std::move(path)) {}
  platform::HelperProcess process_;
  std::string path_;
};

// The token helper's absolute path, fixed when this program was built (the
// install folders' libexec/quillmar, or the build tree's for a development
// build); it runs only when it and every folder above it are safe
// (platform::TrustedProgram).
extern const char* const tokenHelperPath;

}  // namespace qm::app
