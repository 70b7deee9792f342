// SPDX-License-Identifier: ISC
// Every Wycheproof ECDSA verification vector for SHA-256 run through the
// signature text reader and verification, as `verify` would see it.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "crypto/crypto.h"
#include "keys/der.h"
#include "keys/signature_text.h"
#include "crypto_test_support.h"
#include "support/json.h"
#include "support/program.h"

namespace qm::keys {
namespace {

namespace json = qm::test::json;
using crypto::Bytes;
using crypto::Curve;

std::optional<Curve> curveNamed(const std::string& name) {
  if (name == "secp224r1") return Curve::p224;
  if (name == "secp256r1") return Curve::p256;
  if (name == "secp384r1") return Curve::p384;
  if (name == "secp521r1") return Curve::p521;
  return std::nullopt;
}

struct Halves {
  Bytes r, s;
};

// IEEE P1363: r and s side by side, each exactly the curve's size. A
// signature of another size is wrong as P1363 only: the signature text has no
// fixed size, so "03:01" stands for the same integers as the full-size form.
// Such vectors therefore have no text form of their own.
std::optional<Halves> p1363Halves(const Bytes& sig, std::size_t size) {
  if (sig.size() != 2 * size) return std::nullopt;
  const auto half = static_cast<std::ptrdiff_t>(size);
  return Halves{Bytes(sig.begin(), sig.begin() + half), Bytes(sig.begin() + half, sig.end())};
}

// A DER SEQUENCE of two non-negative INTEGERs, strictly encoded and nothing
// after it; anything else has no signature text.
std::optional<Halves> derHalves(const Bytes& sig) {
  auto outer = der::Reader::over(sig);
  auto inner = outer.readConstructed(der::tag::sequence, "the signature");
  if (!inner || !outer.empty()) return std::nullopt;
  auto r = inner->readInteger("r");
  if (!r || r->negative()) return std::nullopt;
  auto s = inner->readInteger("s");
  if (!s || s->negative() || !inner->empty()) return std::nullopt;
  const auto ru = r->unsignedBytes(), su = s->unsignedBytes();
  return Halves{Bytes(ru.begin(), ru.end()), Bytes(su.begin(), su.end())};
}

class Wycheproof : public ::testing::TestWithParam<const char*> {};

TEST_P(Wycheproof, EveryVectorGivesItsVerdict) {
  const std::string file = GetParam();
  const json::Value doc = json::parse(test::readFile(test::dataPath("wycheproof/" + file)));
  const bool p1363 = doc["schema"].str().find("p1363") != std::string::npos;

  int run = 0, valid = 0, invalid = 0, acceptable = 0, noForm = 0;
  for (const json::Value& group : doc["testGroups"].items) {
    ASSERT_EQ(group["sha"].str(), "SHA-256");
    const json::Value& key = group["publicKey"];
    const auto curve = curveNamed(key["curve"].str());
    ASSERT_TRUE(curve) << key["curve"].str();
    const std::size_t size = crypto::curveSize(*curve);
    const Bytes uncompressed = test::hexBytes(key["uncompressed"].str());
    ASSERT_EQ(uncompressed.size(), 1 + 2 * size);
    ASSERT_EQ(uncompressed[0], 0x04);
    const crypto::Point q{
        Bytes(uncompressed.begin() + 1,
              uncompressed.begin() + 1 + static_cast<std::ptrdiff_t>(size)),
        Bytes(uncompressed.begin() + 1 + static_cast<std::ptrdiff_t>(size), uncompressed.end())};
    ASSERT_TRUE(crypto::isOnCurve(*curve, q));

    for (const json::Value& vector : group["tests"].items) {
      const std::string& result = vector["result"].str();
      const std::string id =
          file + " tcId " + vector["tcId"].text + " (" + vector["comment"].str() + ")";
      const Bytes sig = test::hexBytes(vector["sig"].str());
      const auto halves = p1363 ? p1363Halves(sig, size) : derHalves(sig);
      if (!halves) {
        // The signature text cannot express it, so `verify` never sees it.
        EXPECT_EQ(result, "invalid") << id;
        ++noForm;
        continue;
      }
      const std::string text = encodeHex(halves->r) + ":" + encodeHex(halves->s);
      auto read = readSignatureText(text);
      ASSERT_TRUE(read) << id << ": " << read.error().message;
      const crypto::Digest digest = crypto::sha256(test::hexBytes(vector["msg"].str()));
      const bool verdict = crypto::verify(*curve, q, digest, read->r, read->s);
      ++run;
      if (result == "valid") {
        ++valid;
        EXPECT_TRUE(verdict) << id;
      } else if (result == "invalid") {
        ++invalid;
        EXPECT_FALSE(verdict) << id;
      } else {
        ASSERT_EQ(result, "acceptable") << id;
        ++acceptable;
      }
    }
  }
  EXPECT_EQ(run + noForm, std::stoi(doc["numberOfTests"].text));
  std::printf(
      "%s: %d vectors run (%d valid, %d invalid, %d acceptable), %d without a signature text "
      "form\n",
      file.c_str(), run, valid, invalid, acceptable, noForm);
}

INSTANTIATE_TEST_SUITE_P(EcdsaSha256, Wycheproof,
                         ::testing::Values("ecdsa_secp224r1_sha256_p1363_test.json",
                                           "ecdsa_secp256r1_sha256_p1363_test.json",
                                           "ecdsa_secp256r1_sha256_test.json",
                                           "ecdsa_secp384r1_sha256_test.json"),
                         [](const auto& param) {
                           std::string name = param.param;
                           name = name.substr(0, name.find(".json"));
                           for (char& c : name)
                             if (c == '_') c = 'X';
                           return name;
                         });

}  // namespace
}  // namespace qm::keys
