// SPDX-License-Identifier: ISC
// Keys as the program holds them in memory.
#pragma once

#include <cstdint>
#include <variant>

#include "crypto/crypto.h"

namespace qm::keys {

using crypto::Bytes;
using crypto::Curve;
using crypto::Point;

// A private key as its file holds it. The public point is derived from d only
// by the callers that use it (keyPairOf): signing never does.
struct PrivateKey {
  Curve curve;
  crypto::SecretScalar d;
};

struct KeyPair {
  Curve curve;
  crypto::SecretScalar d;
  Point q;
};

struct EcdsaPublicKey {
  Curve curve;
  Point q;
};

// The other kinds of public key the SubjectPublicKeyInfo reader recognises.
// They are decoded and checked, then refused by their users.
struct RsaPublicKey {
  Bytes modulus;
  std::int64_t exponent;
};
struct DsaPublicKey {
  Bytes y, p, q, g;
};
struct Ed25519PublicKey {
  Bytes key;
};
struct X25519PublicKey {
  Bytes key;
};

using PublicKey =
    std::variant<EcdsaPublicKey, RsaPublicKey, DsaPublicKey, Ed25519PublicKey, X25519PublicKey>;

}  // namespace qm::keys
