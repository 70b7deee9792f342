// SPDX-License-Identifier: ISC
// Loading the key files the commands are given.
#pragma once

#include <string>

#include "base/error.h"
#include "base/wiped.h"
#include "keys/key.h"

namespace qm::app {

// Key files are small; anything larger is refused before it can exhaust memory
// (`-k /dev/zero`, a multi-gigabyte file given by mistake).
inline constexpr std::size_t maxKeyFileBytes = std::size_t{1024} * 1024;

// Reads the whole key file (a failure is the file system's, unchanged), takes
// its first PEM block whatever its label, and decodes it with the SEC 1 reader.
// A decoding failure is put behind decodeErrorPrefix.
Result<keys::PrivateKey> loadPrivateKey(const std::string& path,
                                        const std::string& decodeErrorPrefix = "");

// The same with the SubjectPublicKeyInfo reader.
Result<keys::PublicKey> loadPublicKey(const std::string& path);

}  // namespace qm::app
