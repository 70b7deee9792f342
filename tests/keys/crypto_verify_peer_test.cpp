// SPDX-License-Identifier: ISC
// ECDSA against Python's cryptography package on every curve. Verification:
// its signatures, the same with one thing changed, and digests at the edges
// (all zero bits, all one bits, and on P-224 a digest whose leading bits are
// n, so that u1 = 0); signatures whose two terms are one point, and their
// near misses. Signing: hedged signatures with given additional data against
// the RFC 6979 generator computed here in Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

#include "crypto/crypto.h"
#include "crypto_test_support.h"
#include "support/program.h"

namespace qm::crypto {
namespace {

using test::fixedBytes;
using test::hexBytes;

// The curves' published orders and primes and the names of the peer's curves.
constexpr const char* kPythonCurves = R"(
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
PRIMES = {"p224": 2**224 - 2**96 + 1, "p256": 2**256 - 2**224 + 2**192 + 2**96 - 1,
          "p384": 2**384 - 2**128 - 2**96 + 2**32 - 1, "p521": 2**521 - 1}
CURVES = {"p224": ec.SECP224R1(), "p256": ec.SECP256R1(), "p384": ec.SECP384R1(), "p521": ec.SECP521R1()}
ALGORITHM = ec.ECDSA(utils.Prehashed(hashes.SHA256()))

def peer_verdict(curve, x, y, digest, r, s):
    public = ec.EllipticCurvePublicNumbers(x, y, curve).public_key()
    try:
        public.verify(utils.encode_dss_signature(r, s), digest, ALGORITHM)
        return "valid"
    except InvalidSignature:
        return "invalid"
)";

// The peers are run by the Linux build of these tests.
#ifdef _WIN32
#define SKIP_ON_WINDOWS() GTEST_SKIP() << "the peers are run by the Linux build of these tests"
#else
#define SKIP_ON_WINDOWS() (void)0
#endif

// One of the scripts below after the curves' preamble; its output into lines.
void runPeer(const char* script, std::istringstream& lines) {
  const test::Outcome peer =
      test::runCommand({"python3", "-c", std::string(kPythonCurves) + script});
  ASSERT_EQ(peer.status, 0) << peer.err;
  lines.str(peer.out);
}

// Prints one line per case: curve, x, y, digest, r, s and the peer's verdict.
constexpr const char* kPythonCases = R"(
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
            print(name, format(numbers.x, "x"), format(numbers.y, "x"), d.hex(),
                  format(rr, "x"), format(ss, "x"), peer_verdict(curve, numbers.x, numbers.y, d, rr, ss))
)";

Curve curveNamed(const std::string& name) {
  if (name == "p224") return Curve::p224;
  if (name == "p384") return Curve::p384;
  if (name == "p521") return Curve::p521;
  return Curve::p256;
}

TEST(EcdsaVerify, AgreesWithPythonsCryptography) {
  SKIP_ON_WINDOWS();
  std::istringstream lines;
  ASSERT_NO_FATAL_FAILURE(runPeer(kPythonCases, lines));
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

// Signatures where u1·G = u2·Q, which the library's point addition cannot
// take (the sum is a doubling): for a digest e and r = x(k·G) mod n, the key
// d = e/r gives u2·Q = (r/s)·(e/r)·G = u1·G, and s = (e + r·d)/k = 2e/k.
// Each row: curve, name, what it must be, the peer's verdict, x, y, digest, r, s.
constexpr const char* kPythonDoublings = R"(
def point(k, curve):
    numbers = ec.derive_private_key(k, curve).public_key().public_numbers()
    return numbers.x, numbers.y

for name, curve in CURVES.items():
    n, p = ORDERS[name], PRIMES[name]
    shift = max(0, 256 - n.bit_length())
    for _ in range(3):
        while True:
            digest = os.urandom(32)
            e = (int.from_bytes(digest, "big") >> shift) % n
            k = int.from_bytes(os.urandom(80), "big") % (n - 1) + 1
            r = point(k, curve)[0] % n
            if e == 0 or r <= 1:
                continue
            d = e * pow(r, -1, n) % n
            s = (e + r * d) * pow(k, -1, n) % n
            if s > 1:
                break
        x, y = point(d, curve)
        changed = bytes([digest[0] ^ 0x01]) + digest[1:]
        rows = [("crafted", "valid", x, y, digest, r, s),
                ("its n-s twin", "valid", x, y, digest, r, n - s),
                ("-Q", "invalid", x, p - y, digest, r, s),
                ("r+1", "invalid", x, y, digest, r + 1, s),
                ("r-1", "invalid", x, y, digest, r - 1, s),
                ("s+1", "invalid", x, y, digest, r, s + 1),
                ("s-1", "invalid", x, y, digest, r, s - 1),
                ("r+n", "invalid", x, y, digest, r + n, s),
                ("s+n", "invalid", x, y, digest, r, s + n),
                ("2s", "invalid", x, y, digest, r, 2 * s % n),
                ("digest changed", "invalid", x, y, changed, r, s)]
        for label, expected, qx, qy, dg, rr, ss in rows:
            print(name, label.replace(" ", "_"), expected, peer_verdict(curve, qx, qy, dg, rr, ss),
                  format(qx, "x"), format(qy, "x"), dg.hex(), format(rr, "x"), format(ss, "x"))
)";

Digest digestFromHex(const std::string& hex) {
  Digest digest{};
  const Bytes bytes = hexBytes(hex);
  EXPECT_EQ(bytes.size(), digest.size()) << hex;
  std::copy_n(bytes.begin(), std::min(bytes.size(), digest.size()), digest.begin());
  return digest;
}

TEST(EcdsaVerify, SignaturesWhoseTwoTermsCoincideOnEveryCurve) {
  SKIP_ON_WINDOWS();
  std::istringstream lines;
  ASSERT_NO_FATAL_FAILURE(runPeer(kPythonDoublings, lines));
  std::string name, label, expected, verdict, x, y, digestHex, r, s;
  std::map<std::string, int> rows;
  while (lines >> name >> label >> expected >> verdict >> x >> y >> digestHex >> r >> s) {
    const Curve curve = curveNamed(name);
    const std::size_t size = curveSize(curve);
    const Point q{fixedBytes(x, size), fixedBytes(y, size)};
    const std::string what = name + " " + label + " r " + r + " s " + s + " digest " + digestHex;
    // The table's own claim, held against the peer, so that it cannot drift.
    EXPECT_EQ(verdict, expected) << what;
    EXPECT_EQ(verify(curve, q, digestFromHex(digestHex), hexBytes(r), hexBytes(s)),
              expected == "valid")
        << what;
    ++rows[name];
  }
  EXPECT_EQ(rows,
            (std::map<std::string, int>{{"p224", 33}, {"p256", 33}, {"p384", 33}, {"p521", 33}}));
}

// RFC 6979's generator with the additional data of its section 3.6, written
// from the RFC: k, then r = x(k·G) mod n and s = (e + r·d)/k. The digests
// include ones whose leading bits are n or more (P-224, P-256), which the
// generator takes modulo n (bits2octets) and the signature does not.
// Each row: curve, d, digest, additional data, r, s.
constexpr const char* kPythonHedged = R"(
import hashlib, hmac

def mac(key, data):
    return hmac.new(key, data, hashlib.sha256).digest()

def bits2int(b, qlen):
    v = int.from_bytes(b, "big")
    return v >> (8 * len(b) - qlen) if 8 * len(b) > qlen else v

def nonce(x, h, n, extra):
    qlen = n.bit_length()
    rlen = (qlen + 7) // 8
    seed = x.to_bytes(rlen, "big") + (bits2int(h, qlen) % n).to_bytes(rlen, "big") + extra
    K, V = bytes(32), b"\x01" * 32
    K = mac(K, V + b"\x00" + seed)
    V = mac(K, V)
    K = mac(K, V + b"\x01" + seed)
    V = mac(K, V)
    while True:
        T = b""
        while 8 * len(T) < qlen:
            V = mac(K, V)
            T += V
        k = bits2int(T, qlen)
        if 1 <= k < n:
            return k
        K = mac(K, V + b"\x00")
        V = mac(K, V)

for name, curve in CURVES.items():
    n = ORDERS[name]
    d = int.from_bytes(os.urandom(80), "big") % (n - 1) + 1
    digests = [b"\xff" * 32, n.to_bytes(66, "big")[-32:], os.urandom(32)]
    if name == "p224":
        digests.append(n.to_bytes(28, "big") + os.urandom(4))
    for digest in digests:
        for extra in [bytes(range(1, 33)), b"\x5a" * 7]:
            k = nonce(d, digest, n, extra)
            r = ec.derive_private_key(k, curve).public_key().public_numbers().x % n
            e = bits2int(digest, n.bit_length())
            s = (e + r * d) * pow(k, -1, n) % n
            print(name, format(d, "x"), digest.hex(), extra.hex(), format(r, "x"), format(s, "x"))
)";

Bytes shortest(Bytes bytes) {
  while (!bytes.empty() && bytes.front() == 0) bytes.erase(bytes.begin());
  return bytes;
}

TEST(EcdsaSign, HedgedSignaturesAreRfc6979WithTheAdditionalData) {
  SKIP_ON_WINDOWS();
  std::istringstream lines;
  ASSERT_NO_FATAL_FAILURE(runPeer(kPythonHedged, lines));
  std::string name, d, digestHex, extra, r, s;
  int rows = 0;
  while (lines >> name >> d >> digestHex >> extra >> r >> s) {
    const Curve curve = curveNamed(name);
    const std::string what = name + " digest " + digestHex + " additional data " + extra;
    const Bytes key = fixedBytes(d, curveSize(curve));
    auto sig = sign(curve, SecretScalar(key.begin(), key.end()), digestFromHex(digestHex),
                    hexBytes(extra));
    ASSERT_TRUE(sig) << what << ": " << sig.error().message;
    EXPECT_EQ(sig->r, shortest(hexBytes(r))) << what;
    EXPECT_EQ(sig->s, shortest(hexBytes(s))) << what;
    ++rows;
  }
  EXPECT_EQ(rows, 2 * (3 * 4 + 1));
}

}  // namespace
}  // namespace qm::crypto
