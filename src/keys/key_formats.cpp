// SPDX-License-Identifier: ISC
#include "keys/key_formats.h"

namespace qm::keys {

namespace {

// Reads the AlgorithmIdentifier that several key structures share, and recognises other key
// formats by the order of their first fields. Each test reads through a reader of its own and
// turns a read error into false, so the same bytes can be probed again after a failed parse.
// Fields beyond those tested are not looked at: six leading INTEGERs also satisfy the test for
// two.
bool beginsWithIntegers(std::span<const std::uint8_t> der, int count) {
  auto top = der::Reader::over(der);
  auto fields = top.readConstructed(der::tag::sequence, "the key");
  if (!fields) return false;
  for (int i = 0; i < count; ++i) {
    if (!fields->readInteger("a number of the key")) return false;
  }
  return true;
}

}  // namespace

Result<AlgorithmIdentifier> readAlgorithmIdentifier(der::Reader& in) {
  auto fields = in.readConstructed(der::tag::sequence, "the algorithm identifier");
  if (!fields) return std::unexpected(fields.error());
  AlgorithmIdentifier algorithm;
  auto oid = fields->readObjectIdentifier("the algorithm");
  if (!oid) return std::unexpected(oid.error());
  algorithm.oid = *oid;
  // Absent parameters leave the optional unset, while an explicit NULL is stored as an element;
  // the public key readers tell the two apart.
  if (!fields->empty()) {
    auto parameters = fields->readAny("the algorithm parameters");
    if (!parameters) return std::unexpected(parameters.error());
    algorithm.parameters = parameters->encoding;
  }
  return algorithm;
}

bool isPkcs8PrivateKeyInfo(std::span<const std::uint8_t> der) {
  auto top = der::Reader::over(der);
  auto fields = top.readConstructed(der::tag::sequence, "the private key info");
  return fields && fields->readInteger("the version") && readAlgorithmIdentifier(*fields) &&
         fields->readOctetString("the private key");
}

bool isPkcs1RsaPrivateKey(std::span<const std::uint8_t> der) { return beginsWithIntegers(der, 6); }

bool isPkcs1RsaPublicKey(std::span<const std::uint8_t> der) { return beginsWithIntegers(der, 2); }

}  // namespace qm::keys
