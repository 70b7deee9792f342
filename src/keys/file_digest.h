// SPDX-License-Identifier: ISC
#pragma once

#include <string>

#include "base/error.h"
#include "crypto/crypto.h"

namespace qm::keys {

// SHA-256 of a file's bytes, streamed through one 32768-byte buffer.
Result<crypto::Digest> getFileSha256(const std::string& path);

}  // namespace qm::keys
