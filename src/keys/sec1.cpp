// SPDX-License-Identifier: ISC
#include "keys/sec1.h"

#include <cstdio>
#include <optional>

#include "crypto/constant_time.h"
#include "keys/curves.h"
#include "keys/der.h"
#include "keys/key_formats.h"

namespace qm::keys {

namespace {

// Converts EC private keys to and from DER and completes a private key with its public point.
// Reading has two stages: decode checks the form and hands out spans, then readEcPrivateKey judges
// the values, in the order version, curve, scalar. The other key formats are probed only once
// decode has failed, to choose the message.
struct EcPrivateKey {
  std::int64_t version = 0;
  std::span<const std::uint8_t> privateKey;
  std::optional<std::span<const std::uint8_t>> curve;
};

Result<EcPrivateKey> decode(std::span<const std::uint8_t> der) {
  auto top = der::Reader::over(der);
  auto fields = top.readConstructed(der::tag::sequence, "the EC private key");
  if (!fields) return std::unexpected(fields.error());
  EcPrivateKey key;
  auto version = fields->readInt64("the version");
  if (!version) return std::unexpected(version.error());
  key.version = *version;
  auto privateKey = fields->readOctetString("the private key");
  if (!privateKey) return std::unexpected(privateKey.error());
  key.privateKey = *privateKey;

  auto parameters = fields->readOptionalConstructed(der::tag::explicit0, "the curve parameters");
  if (!parameters) return std::unexpected(parameters.error());
  // The Result reports a malformed field, the optional inside it an absent one. Absence is no
  // error here; readEcPrivateKey refuses a key without a curve.
  if (auto& curveFields = *parameters; curveFields) {
    auto oid = curveFields->readObjectIdentifier("the curve");
    if (!oid) return std::unexpected(oid.error());
    key.curve = *oid;
  }
  // The public key is checked for form only: a point is computed from d
  // wherever one is needed.
  auto publicKey = fields->readOptionalConstructed(der::tag::explicit1, "the public key field");
  if (!publicKey) return std::unexpected(publicKey.error());
  if (auto& publicKeyFields = *publicKey; publicKeyFields) {
    if (auto bits = publicKeyFields->readBitString("the public key"); !bits) {
      return std::unexpected(bits.error());
    }
  }
  return key;
}

}  // namespace

Result<WipedBytes> writeEcPrivateKey(const KeyPair& key) {
  auto point = encodePoint(key.curve, key.q);
  if (!point) return std::unexpected(point.error());
  // The scalar is written at the curve's full size whatever its value: at a size of 32, a scalar
  // of 1 still takes 32 bytes.
  auto d = fixedWidth<crypto::SecretScalar>(key.d, crypto::curveSize(key.curve));
  if (!d) return fail("x509: the private scalar is longer than the curve's order");

  der::Writer parameters;
  parameters.add(der::tag::objectIdentifier, curveOid(key.curve));
  der::Writer publicKey;
  publicKey.addBitString(*point);

  // A DER length stands before its content, so the inner writers must be complete before they are
  // added to an outer one.
  der::Writer fields;
  fields.addSmallInteger(1);
  fields.add(der::tag::octetString, *d);
  fields.add(der::tag::explicit0, parameters);
  fields.add(der::tag::explicit1, publicKey);
  der::Writer out;
  out.add(der::tag::sequence, fields);
  return out.take();
}

Result<PrivateKey> readEcPrivateKey(std::span<const std::uint8_t> der) {
  auto decoded = decode(der);
  if (!decoded) {
    // A PKCS #8 key fails in decode at its second field, where a SEQUENCE stands instead of the
    // OCTET STRING.
    if (isPkcs8PrivateKeyInfo(der)) {
      return fail(
          "x509: failed to parse private key (this is a PKCS #8 private key; an SEC 1 "
          "EC private key is needed: convert it with openssl ec)");
    }
    if (isPkcs1RsaPrivateKey(der)) {
      return fail(
          "x509: failed to parse private key (this is a PKCS #1 RSA private key; an "
          "SEC 1 EC private key is needed)");
    }
    return fail("x509: failed to parse EC private key: " + decoded.error().message);
  }
  if (decoded->version != 1) {
    // The text before the number takes 37 characters and the longest 64-bit value 20, so 58 bytes
    // with the terminator fit.
    char message[64];
    (void)std::snprintf(message, sizeof message, "x509: unknown EC private key version %lld",
                        static_cast<long long>(decoded->version));
    return fail(message);
  }
  const auto& namedCurve = decoded->curve;
  // A key that names no curve and one whose curve is not known both end as nullopt and share one
  // message.
  const auto curve = namedCurve ? curveForOid(*namedCurve) : std::nullopt;
  if (!curve) return fail("x509: unknown elliptic curve");

  // Zero is refused along with values of n and above: it is no key at all, and
  // refusing it here gives the user the reason instead of a failure at signing.
  auto d = fixedWidth<crypto::SecretScalar>(decoded->privateKey, crypto::curveSize(*curve));
  // The result must be tested before *d is read. What passes lies from 1 to n − 1.
  if (!d || !crypto::isNonZeroBelow(*d, crypto::curveOrder(*curve))) {
    return fail("x509: invalid elliptic curve private key value");
  }
  return PrivateKey{*curve, std::move(*d)};
}

Result<KeyPair> keyPairOf(PrivateKey key) {
  // The point is computed while key still holds the scalar; the return statement then moves it
  // out.
  auto q = crypto::multiplyBase(key.curve, key.d);
  if (!q) return std::unexpected(q.error());
  return KeyPair{key.curve, std::move(key.d), std::move(*q)};
}

}  // namespace qm::keys
