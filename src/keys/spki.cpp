// SPDX-License-Identifier: ISC
#include "keys/spki.h"

#include <algorithm>
#include <array>

#include "keys/curves.h"
#include "keys/der.h"
#include "keys/key_formats.h"

namespace qm::keys {

namespace {

// Writes ECDSA public keys as SubjectPublicKeyInfo and reads that structure for ECDSA, RSA, DSA,
// Ed25519 and X25519. readPublicKeyInfo has decode split the structure, refuses bytes after it,
// right-aligns the key bits and compares the algorithm's OID with the constants here to choose how
// the key is read. The parameters are judged per algorithm, since what one requires another
// forbids. The OID constants are content octets without tag and length, as
// AlgorithmIdentifier::oid holds them.
constexpr std::array<std::uint8_t, 9> kRsaEncryption = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                        0x0D, 0x01, 0x01, 0x01};
constexpr std::array<std::uint8_t, 7> kDsa = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
constexpr std::array<std::uint8_t, 3> kEd25519 = {0x2B, 0x65, 0x70};
constexpr std::array<std::uint8_t, 3> kX25519 = {0x2B, 0x65, 0x6E};
// Unlike the OIDs, this is a whole element with tag and length, because the parameters are kept
// that way.
constexpr std::array<std::uint8_t, 2> kDerNull = {0x05, 0x00};
constexpr std::size_t kCurve25519KeySize = 32;

struct PublicKeyInfo {
  AlgorithmIdentifier algorithm;
  // Still as encoded: with 3 unused bits, a single byte 0xB8 stands for 0x17 once
  // readPublicKeyInfo has shifted it.
  der::BitString key;
};

// Takes the caller's reader by reference, so that the caller can see afterwards whether anything
// follows the structure.
Result<PublicKeyInfo> decode(der::Reader& in) {
  auto fields = in.readConstructed(der::tag::sequence, "the SubjectPublicKeyInfo");
  if (!fields) return std::unexpected(fields.error());
  PublicKeyInfo info;
  auto algorithm = readAlgorithmIdentifier(*fields);
  if (!algorithm) return std::unexpected(algorithm.error());
  info.algorithm = *algorithm;
  auto key = fields->readBitString("the public key");
  if (!key) return std::unexpected(key.error());
  info.key = *key;
  return info;
}

// The key readers get a view of a buffer local to readPublicKeyInfo, so what they return must own
// its bytes.
Bytes copy(std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

Result<PublicKey> readEcdsa(const PublicKeyInfo& info, std::span<const std::uint8_t> key) {
  if (!info.algorithm.parameters) return fail("x509: invalid ECDSA parameters");
  auto parameters = der::Reader::over(*info.algorithm.parameters);
  // Only a curve named by its OID is accepted. Parameters of another type count as invalid, a
  // well-formed OID of an unknown curve as unsupported.
  auto oid = parameters.readObjectIdentifier("the curve");
  if (!oid) return fail("x509: invalid ECDSA parameters");
  const auto curve = curveForOid(*oid);
  if (!curve) return fail("x509: unsupported elliptic curve");
  auto point = decodePoint(*curve, key);
  if (!point) return fail("x509: failed to unmarshal elliptic curve point");
  return EcdsaPublicKey{*curve, std::move(*point)};
}

Result<PublicKey> readRsa(const PublicKeyInfo& info, std::span<const std::uint8_t> key) {
  // The NULL must be there: absent parameters are refused just like any other element.
  if (!info.algorithm.parameters || !std::ranges::equal(*info.algorithm.parameters, kDerNull)) {
    return fail("x509: RSA key missing NULL parameters");
  }
  auto content = der::Reader::over(key);
  auto fields = content.readConstructed(der::tag::sequence, "the RSA public key");
  if (!fields) return fail("x509: invalid RSA public key");
  auto modulus = fields->readInteger("the modulus");
  if (!modulus) return fail("x509: invalid RSA modulus");
  auto exponent = fields->readInt64("the public exponent");
  if (!exponent) return fail("x509: invalid RSA public exponent");
  // DER integers are signed: a lone content octet 0x80 is −128, and 128 needs a zero octet before
  // it. The sign is checked after both numbers are read, so a malformed exponent is reported
  // first.
  if (modulus->negative() || modulus->zero()) {
    return fail("x509: RSA modulus is not a positive number");
  }
  if (*exponent <= 0) return fail("x509: RSA public exponent is not a positive number");
  return RsaPublicKey{copy(modulus->unsignedBytes()), *exponent};
}

Result<PublicKey> readDsa(const PublicKeyInfo& info, std::span<const std::uint8_t> key) {
  auto content = der::Reader::over(key);
  // The key bits hold only the INTEGER y; p, q and g come from the algorithm parameters.
  auto y = content.readInteger("y");
  if (!y) return fail("x509: invalid DSA public key");
  if (!info.algorithm.parameters) return fail("x509: invalid DSA parameters");
  auto parameters = der::Reader::over(*info.algorithm.parameters);
  auto fields = parameters.readConstructed(der::tag::sequence, "the DSA parameters");
  if (!fields) return fail("x509: invalid DSA parameters");
  auto p = fields->readInteger("p");
  // A failed read is handed on instead of reading further: if p fails, q and then g carry its
  // error, so the one test of g covers all three.
  auto q = p ? fields->readInteger("q") : p;
  auto g = q ? fields->readInteger("g") : q;
  if (!g) return fail("x509: invalid DSA parameters");
  for (const der::Integer& n : {*y, *p, *q, *g}) {
    if (n.negative() || n.zero()) return fail("x509: zero or negative DSA parameter");
  }
  return DsaPublicKey{copy(y->unsignedBytes()), copy(p->unsignedBytes()), copy(q->unsignedBytes()),
                      copy(g->unsignedBytes())};
}

}  // namespace

Result<Bytes> writePublicKeyInfo(const EcdsaPublicKey& key) {
  auto point = encodePoint(key.curve, key.q);
  if (!point) return std::unexpected(point.error());
  der::Writer algorithm;
  algorithm.add(der::tag::objectIdentifier, kEcPublicKeyOid);
  // The curve's OID is the algorithm's parameter, the place where readEcdsa looks for it.
  algorithm.add(der::tag::objectIdentifier, curveOid(key.curve));
  der::Writer fields;
  fields.add(der::tag::sequence, algorithm);
  fields.addBitString(*point);
  der::Writer out;
  out.add(der::tag::sequence, fields);
  return Bytes(out.bytes().begin(), out.bytes().end());
}

Result<PublicKey> readPublicKeyInfo(std::span<const std::uint8_t> der) {
  auto in = der::Reader::over(der);
  auto info = decode(in);
  if (!info) {
    // A PKCS #1 key fails in decode because an INTEGER stands where the algorithm's SEQUENCE is
    // expected. The probe runs only then, to give a more helpful message.
    if (isPkcs1RsaPublicKey(der)) {
      return fail(
          "x509: failed to parse public key (this is a PKCS #1 RSA public key; a "
          "SubjectPublicKeyInfo public key is needed)");
    }
    return std::unexpected(info.error());
  }
  // Stricter than readEcPrivateKey, which ignores bytes after its structure.
  if (!in.empty()) return fail("x509: trailing data after ASN.1 of public-key");

  // A key whose BIT STRING ends in unused bits is the number its bits spell, so
  // the bits are moved right first; for whole bytes nothing changes.
  const WipedBytes key = der::rightAligned(info->key.unusedBits, info->key.bytes);
  const auto& oid = info->algorithm.oid;
  if (std::ranges::equal(oid, kEcPublicKeyOid)) return readEcdsa(*info, key);
  if (std::ranges::equal(oid, kRsaEncryption)) return readRsa(*info, key);
  if (std::ranges::equal(oid, kDsa)) return readDsa(*info, key);
  if (std::ranges::equal(oid, kEd25519)) {
    // Parameters must be absent altogether: even the NULL that RSA requires is refused here and
    // for X25519.
    if (info->algorithm.parameters)
      return fail("x509: Ed25519 key encoded with illegal parameters");
    // The size is that of the right-aligned bytes, so this test has to follow the shift.
    if (key.size() != kCurve25519KeySize) return fail("x509: wrong Ed25519 public key size");
    return Ed25519PublicKey{copy(key)};
  }
  if (std::ranges::equal(oid, kX25519)) {
    if (info->algorithm.parameters) return fail("x509: X25519 key encoded with illegal parameters");
    if (key.size() != kCurve25519KeySize) return fail("x25519: invalid public key");
    return X25519PublicKey{copy(key)};
  }
  return fail("x509: unknown public key algorithm");
}

}  // namespace qm::keys
