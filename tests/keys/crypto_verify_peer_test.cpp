// SPDX-License-Identifier: ISC
// Verification against Python's cryptography package on every curve: its
// signatures, the same with one thing changed, and digests at the edges (all
// zero bits, all one bits, and on P-224 a digest whose leading bits are n, so
// that u1 = 0).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "crypto/crypto.h"
#include "crypto_test_support.h"
#include "support/program.h"

namespace qm::crypto {
namespace {

using test::fixedBytes;
using test::hexBytes;

// Prints one line per case: curve, x, y, digest, r, s and the peer's verdict.
constexpr const char* kPythonCases = R"(
import os
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, utils

ORDERS = {"p224": 0xffffffffffffffffffffffffffff16a2e0b8f03e13dd29455c5c2a3d,
          "p256": 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551,
          "p384": int("ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf"
                      "581a0db248b0a77aecec196accc52973", 16),
          "p521": int("1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
                      "a51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409", 16)}
CURVES = {"p224": ec.SECP224R1(), "p256": ec.SECP256R1(), "p384": ec.SECP384R1(), "p521": ec.SECP521R1()}
ALGORITHM = ec.ECDSA(utils.Prehashed(hashes.SHA256()))

for name, curve in CURVES.items():
    n = ORDERS[name]
    key = ec.generate_private_key(curve)
    public = key.public_key()
    numbers = public.public_numbers()
    digests = [bytes(32), b"\xff" * 32] + [os.urandom(32) for _ in range(4)]
    if name == "p224":
        digests.append(n.to_bytes(28, "big") + os.urandom(4))
    for digest in digests:
        r, s = utils.decode_dss_signature(key.sign(digest, ALGORITHM))
        flipped = bytes([digest[0] ^ 0x80]) + digest[1:]
        for d, rr, ss in [(digest, r, s), (digest, r, n - s), (digest, s, r), (flipped, r, s),
                          (digest, r, s % (n - 1) + 1), (digest, r % (n - 1) + 1, s)]:
            try:
                public.verify(utils.encode_dss_signature(rr, ss), d, ALGORITHM)
                verdict = "valid"
            except InvalidSignature:
                verdict = "invalid"
            print(name, format(numbers.x, "x"), format(numbers.y, "x"), d.hex(),
                  format(rr, "x"), format(ss, "x"), verdict)
)";

Curve curveNamed(const std::string& name) {
  if (name == "p224") return Curve::p224;
  if (name == "p384") return Curve::p384;
  if (name == "p521") return Curve::p521;
  return Curve::p256;
}

TEST(EcdsaVerify, AgreesWithPythonsCryptography) {
#ifdef _WIN32
  GTEST_SKIP() << "the peers are run by the Linux build of these tests";
#endif
  const test::Outcome peer = test::runCommand({"python3", "-c", kPythonCases});
  ASSERT_EQ(peer.status, 0) << peer.err;
  std::istringstream lines(peer.out);
  std::string name, x, y, digestHex, r, s, verdict;
  int cases = 0, valid = 0;
  while (lines >> name >> x >> y >> digestHex >> r >> s >> verdict) {
    const Curve curve = curveNamed(name);
    const std::size_t size = curveSize(curve);
    const Point q{fixedBytes(x, size), fixedBytes(y, size)};
    Digest digest{};
    const Bytes digestBytes = hexBytes(digestHex);
    ASSERT_EQ(digestBytes.size(), digest.size());
    std::copy(digestBytes.begin(), digestBytes.end(), digest.begin());
    EXPECT_EQ(verify(curve, q, digest, hexBytes(r), hexBytes(s)), verdict == "valid")
        << name << " digest " << digestHex << " r " << r << " s " << s;
    ++cases;
    valid += verdict == "valid" ? 1 : 0;
  }
  EXPECT_EQ(cases, 4 * 6 * 6 + 6);
  // The original and its (r, n − s) twin hold for every digest.
  EXPECT_EQ(valid, 2 * (4 * 6 + 1));
}

}  // namespace
}  // namespace qm::crypto
