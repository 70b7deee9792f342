// SPDX-License-Identifier: ISC
// Key files exchanged with independent peers: the openssl command and Python's
// cryptography package.
#include <gtest/gtest.h>

#include <string>

#include "keys/der_builder.h"
#include "keys/pem.h"
#include "keys/sec1.h"
#include "keys/spki.h"

namespace qm::keys {
namespace {

using test::Bytes;

struct PeerCurve {
  Curve curve;
  const char* opensslName;
  const char* pythonName;
};

const PeerCurve kCurves[] = {
    {Curve::p224, "secp224r1", "secp224r1"},
    {Curve::p256, "prime256v1", "secp256r1"},
    {Curve::p384, "secp384r1", "secp384r1"},
    {Curve::p521, "secp521r1", "secp521r1"},
};

// Runs a peer and expects it to succeed; gives what it printed.
std::string peer(const std::vector<std::string>& argv) {
  const test::Outcome outcome = test::runCommand(argv);
  EXPECT_EQ(outcome.status, 0) << argv[0] << " " << argv[1] << ": " << outcome.err;
  return outcome.out;
}

// Lower-case hexadecimal without leading zeros, as Python's format(n, "x").
std::string numberHex(const Bytes& bytes) {
  std::string out;
  char pair[3];
  for (const std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  const auto first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

class KeyInterop : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the peers are run by the Linux build of these tests";
#endif
  }
};

TEST_F(KeyInterop, KeysMadeByOpensslAreReadWithTheSamePublicPoint) {
  for (const PeerCurve& c : kCurves) {
    SCOPED_TRACE(c.opensslName);
    test::TempDir dir;
    const std::string privatePath = (dir / "k.pem").string();
    const std::string publicPath = (dir / "p.pem").string();
    peer({"openssl", "ecparam", "-name", c.opensslName, "-genkey", "-noout", "-out", privatePath});
    peer({"openssl", "ec", "-in", privatePath, "-pubout", "-out", publicPath});

    auto privateBlock = readPem(test::readFile(privatePath));
    auto publicBlock = readPem(test::readFile(publicPath));
    ASSERT_TRUE(privateBlock && publicBlock);
    auto pair = keyPairOf(readEcPrivateKey(privateBlock->bytes).value());
    ASSERT_TRUE(pair) << pair.error().message;
    auto key = readPublicKeyInfo(publicBlock->bytes);
    ASSERT_TRUE(key) << key.error().message;
    const auto& ecdsa = std::get<EcdsaPublicKey>(*key);
    EXPECT_EQ(pair->curve, c.curve);
    EXPECT_EQ(ecdsa.curve, c.curve);
    EXPECT_EQ(pair->q.x, ecdsa.q.x);
    EXPECT_EQ(pair->q.y, ecdsa.q.y);
  }
}

constexpr const char* kPythonCheck = R"(
import sys
from cryptography.hazmat.primitives.serialization import load_pem_private_key, load_pem_public_key
private = load_pem_private_key(open(sys.argv[1], "rb").read(), password=None)
public = load_pem_public_key(open(sys.argv[2], "rb").read())
a, b = private.public_key().public_numbers(), public.public_numbers()
print(private.curve.name, public.curve.name, format(a.x, "x"), format(a.y, "x"),
      format(b.x, "x"), format(b.y, "x"))
)";

TEST_F(KeyInterop, KeysWeWriteAreAcceptedByOpensslAndPython) {
  for (const PeerCurve& c : kCurves) {
    SCOPED_TRACE(c.opensslName);
    auto d = crypto::randomScalar(c.curve);
    ASSERT_TRUE(d);
    auto q = crypto::multiplyBase(c.curve, *d);
    ASSERT_TRUE(q);
    const KeyPair pair{c.curve, *d, *q};
    auto privateDer = writeEcPrivateKey(pair);
    auto publicDer = writePublicKeyInfo({c.curve, *q});
    ASSERT_TRUE(privateDer && publicDer);
    const WipedString privateText = writePem("EC PRIVATE KEY", *privateDer);
    const WipedString publicText = writePem("PUBLIC KEY", *publicDer);

    test::TempDir dir;
    const std::string privatePath = (dir / "private.pem").string();
    const std::string publicPath = (dir / "public.pem").string();
    test::writeFile(privatePath, std::string(privateText));
    test::writeFile(publicPath, std::string(publicText));

    peer({"openssl", "ec", "-check", "-noout", "-in", privatePath});
    peer({"openssl", "pkey", "-pubin", "-noout", "-in", publicPath});
    // openssl derives the same public key file from our private key file.
    EXPECT_EQ(peer({"openssl", "ec", "-in", privatePath, "-pubout"}), std::string(publicText));

    const std::string x = numberHex(q->x), y = numberHex(q->y);
    EXPECT_EQ(peer({"python3", "-c", kPythonCheck, privatePath, publicPath}),
              std::string(c.pythonName) + " " + c.pythonName + " " + x + " " + y + " " + x + " " +
                  y + "\n");
  }
}

}  // namespace
}  // namespace qm::keys
