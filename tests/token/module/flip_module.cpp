// SPDX-License-Identifier: ISC
// A PKCS#11 module for the tests: it forwards every call to the module named
// by QUILLMAR_TEST_REAL_MODULE (SoftHSM2) and flips one bit of every
// signature, as a faulty token or a tampered module would.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdlib>

namespace {

CK_FUNCTION_LIST forwarded;
CK_FUNCTION_LIST_PTR real = nullptr;

CK_RV flippedSign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length,
                  CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
  const CK_RV rv = real->C_Sign(session, data, length, signature, signatureLength);
  if (rv == CKR_OK && signature != nullptr && *signatureLength > 0)
    signature[*signatureLength - 1] ^= 1;
  return rv;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV
C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (real == nullptr) {
    const char* path = std::getenv("QUILLMAR_TEST_REAL_MODULE");
    void* handle = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (handle == nullptr) return CKR_GENERAL_ERROR;
    CK_C_GetFunctionList get = nullptr;
    void* symbol = dlsym(handle, "C_GetFunctionList");
    static_assert(sizeof get == sizeof symbol);
    __builtin_memcpy(&get, &symbol, sizeof get);
    if (get == nullptr || get(&real) != CKR_OK) return CKR_GENERAL_ERROR;
    forwarded = *real;
    forwarded.C_Sign = flippedSign;
  }
  *list = &forwarded;
  return CKR_OK;
}
