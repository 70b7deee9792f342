// SPDX-License-Identifier: ISC
// Shared by the files of src/crypto/ alone: the library's curves, and moving
// big-endian bytes in and out of the library's limbs.
#pragma once

#include <gmp.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/wiped.h"
#include "crypto/crypto.h"

namespace qm::crypto::library {

// Limbs that may hold a secret: wiped when released.
using Limbs = std::vector<mp_limb_t, WipingAllocator<mp_limb_t>>;

const ecc_curve* eccCurve(Curve curve);

// Limbs per coordinate or scalar of the curve.
std::size_t limbCount(Curve curve);

// Big-endian bytes into little-endian limbs; out is cleared first and must be
// wide enough. No branch depends on the values.
void toLimbs(std::span<mp_limb_t> out, std::span<const std::uint8_t> bytes);
// Little-endian limbs into exactly out.size() big-endian bytes (high limbs
// beyond them dropped).
void toBytes(std::span<std::uint8_t> out, std::span<const mp_limb_t> limbs);

// The last `size` bytes of a big-endian number already known to be below
// 256^size, so that leading zero bytes of any number are gone.
std::span<const std::uint8_t> lowBytes(std::span<const std::uint8_t> number, std::size_t size);

// An integer of the library's for public values, from big-endian bytes.
class Integer {
 public:
  Integer() { mpz_init(value_); }
  explicit Integer(std::span<const std::uint8_t> bytes) : Integer() {
    if (!bytes.empty()) mpz_import(value_, bytes.size(), 1, 1, 1, 0, bytes.data());
  }
  ~Integer() { mpz_clear(value_); }
  Integer(const Integer&) = delete;
  Integer& operator=(const Integer&) = delete;
  __mpz_struct* get() { return value_; }
  const __mpz_struct* get() const { return value_; }

 private:
  mpz_t value_;
};

// One of the library's objects made for a curve, cleared when it goes away.
template <class T, void (*initialise)(T*, const ecc_curve*), void (*clear)(T*)>
class CurveObject {
 public:
  explicit CurveObject(Curve curve) { initialise(&object_, eccCurve(curve)); }
  ~CurveObject() { clear(&object_); }
  CurveObject(const CurveObject&) = delete;
  CurveObject& operator=(const CurveObject&) = delete;
  T* get() { return &object_; }

 private:
  T object_{};
};

using EccPoint = CurveObject<ecc_point, ecc_point_init, ecc_point_clear>;
// A scalar of public value (a verification's u1 or u2).
using PublicScalar = CurveObject<ecc_scalar, ecc_scalar_init, ecc_scalar_clear>;

// GMP's heap memory, which the library uses for the scratch of its point
// multiplications, wiped before it is freed. Idempotent.
void useWipingMemory();

}  // namespace qm::crypto::library
