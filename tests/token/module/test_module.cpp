// SPDX-License-Identifier: ISC
// A PKCS#11 module for the tests: it forwards every call to the module named
// by QUILLMAR_TEST_REAL_MODULE (SoftHSM2), logs the calls a client's
// behaviour shows in, and makes the faults SoftHSM2 cannot: the switches in
// QUILLMAR_TEST_MODULE (comma-separated) say which.
//   flip            flip one bit of every signature
//   r-zero          sign again until r begins with a zero byte
//   strict-data     refuse data longer than the key's order (CKR_DATA_LEN_RANGE)
//   pin-locked, final-try, min-pin=N, max-pin=N   what C_GetTokenInfo says
//   pin-pad         a keypad: C_Login takes NULL, 0 (and logs in with
//                   QUILLMAR_TEST_PAD_PIN); a pointer with length 0 is a wrong PIN
//   always-auth     the key asks for the PIN again at every signature
//   huge-attribute, huge-slots, null-entry, null-list, bad-version
// QUILLMAR_TEST_MODULE_LOG names a file that gets one line per call. Every
// template's CKA_CLASS and CKA_KEY_TYPE value must be a CK_ULONG wide.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Gives the client a copy of the real module's function table in which some entries lead to the
// wrappers here. C_GetFunctionList has to run first: it loads the real module, reads the switches
// and fills the table, and the wrappers work from the globals it leaves. A wrapper hands its call
// to the real table, except where it answers or refuses the call itself, and a switch may alter
// the result on the way back. Signing spans two calls, signInit leaving in globals what sign
// needs. Those globals serve all sessions at once, so no other C_SignInit may come between a
// C_SignInit and its C_Sign.
CK_FUNCTION_LIST forwarded;
CK_FUNCTION_LIST_PTR real = nullptr;
std::string switches;
CK_MECHANISM signMechanism;
CK_OBJECT_HANDLE signKey = 0;
// Zero stands for an order that orderOf could not tell; sign then leaves the data's length
// unchecked.
std::size_t orderBytes = 0;

// The commas put around both strings make only whole entries match: "flip,pin-pad" becomes
// ",flip,pin-pad,", which holds ",pin-pad," but not ",pin,". Blanks are not trimmed, so a space
// after a comma hides the switch behind it.
bool has(const char* name) {
  const std::string list = "," + switches + ",";
  return list.find("," + std::string(name) + ",") != std::string::npos;
}

// With "pin-pad,max-pin=3" the key "max-pin=" is found at 8 and is 8 long, so strtoul starts at
// the "3"; it stops by itself at a following comma. An absent switch and a value of 0 both give 0,
// which getTokenInfo takes as "leave the token's own limit".
CK_ULONG number(const char* name) {
  const std::string key = std::string(name) + "=";
  const auto at = switches.find(key);
  return at == std::string::npos ? 0
                                 : std::strtoul(switches.c_str() + at + key.size(), nullptr, 10);
}

void log(const std::string& line) {
  const char* path = std::getenv("QUILLMAR_TEST_MODULE_LOG");
  if (path == nullptr) return;
  // Opened for appending and closed again at each call, so the line is in the file before the call
  // goes on, and lines of several processes add up. A file that cannot be opened is passed over:
  // logging does not change what the client gets.
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

CK_RV initialize(CK_VOID_PTR args) {
  log("C_Initialize");
  return real->C_Initialize(args);
}

CK_RV finalize(CK_VOID_PTR args) {
  log("C_Finalize");
  return real->C_Finalize(args);
}

CK_RV getSlotList(CK_BBOOL present, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
  log("C_GetSlotList");
  const CK_RV rv = real->C_GetSlotList(present, slots, count);
  // Only the question for the count, with no slot array, gets the huge answer; a call with an
  // array keeps the real count.
  if (rv == CKR_OK && slots == nullptr && has("huge-slots")) *count = ~CK_ULONG{0} / 2;
  return rv;
}

CK_RV getTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  log("C_GetTokenInfo");
  const CK_RV rv = real->C_GetTokenInfo(slot, info);
  if (rv != CKR_OK) return rv;
  // The flags are added to those the real token reports, never put in their place.
  if (has("pin-locked")) info->flags |= CKF_USER_PIN_LOCKED;
  if (has("final-try")) info->flags |= CKF_USER_PIN_FINAL_TRY;
  if (has("pin-pad")) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
  if (const CK_ULONG min = number("min-pin")) info->ulMinPinLen = min;
  if (const CK_ULONG max = number("max-pin")) info->ulMaxPinLen = max;
  return rv;
}

CK_RV openSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                  CK_SESSION_HANDLE_PTR session) {
  log("C_OpenSession");
  return real->C_OpenSession(slot, flags, app, notify, session);
}

CK_RV closeSession(CK_SESSION_HANDLE session) {
  log("C_CloseSession");
  return real->C_CloseSession(session);
}

CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
  // The log gets the PIN's length or "null", not the PIN, so a test can tell a null pointer from
  // an empty PIN.
  log(std::string("C_Login ") + (user == CKU_CONTEXT_SPECIFIC ? "context " : "user ") +
      (pin == nullptr ? "null" : std::to_string(length)));
  // Tested before the user type, so on a keypad token an empty PIN fails for a context login as
  // well.
  if (has("pin-pad") && pin != nullptr && length == 0) return CKR_PIN_INCORRECT;
  // A context login is answered here and does not reach the real module, matching
  // getAttributeValue, which itself makes up the key's wish to be asked again.
  if (user == CKU_CONTEXT_SPECIFIC) return CKR_OK;
  if (has("pin-pad") && pin == nullptr) {
    const char* typed = std::getenv("QUILLMAR_TEST_PAD_PIN");
    if (typed == nullptr) return CKR_PIN_INCORRECT;
    // C_Login takes a pointer to non-const bytes, so the environment's string is copied rather
    // than cast.
    std::string copy = typed;
    return real->C_Login(session, user, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()),
                         copy.size());
  }
  return real->C_Login(session, user, pin, length);
}

CK_RV logout(CK_SESSION_HANDLE session) {
  log("C_Logout");
  return real->C_Logout(session);
}

// Looks at the stated lengths only and does not read the values. Where CK_ULONG has 8 bytes, a
// CKA_CLASS given as a 4-byte integer is refused; other attribute types pass at any length.
bool templateWidthsRight(CK_ATTRIBUTE_PTR entries, CK_ULONG count) {
  for (CK_ULONG i = 0; i < count; ++i) {
    if ((entries[i].type == CKA_CLASS || entries[i].type == CKA_KEY_TYPE) &&
        entries[i].ulValueLen != sizeof(CK_ULONG))
      return false;
  }
  return true;
}

CK_RV findObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR entries, CK_ULONG count) {
  log("C_FindObjectsInit");
  if (!templateWidthsRight(entries, count)) return CKR_ATTRIBUTE_VALUE_INVALID;
  return real->C_FindObjectsInit(session, entries, count);
}

CK_RV getAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_PTR entries, CK_ULONG count) {
  // Answered without the real module, and for a length query (null pValue) as well as for the
  // value. Only a query for this one attribute alone is caught.
  if (has("always-auth") && count == 1 && entries[0].type == CKA_ALWAYS_AUTHENTICATE) {
    entries[0].ulValueLen = 1;
    if (entries[0].pValue != nullptr) *static_cast<CK_BBOOL*>(entries[0].pValue) = CK_TRUE;
    return CKR_OK;
  }
  const CK_RV rv = real->C_GetAttributeValue(session, object, entries, count);
  if (rv == CKR_OK && has("huge-attribute") && count == 1 && entries[0].pValue == nullptr)
    entries[0].ulValueLen = ~CK_ULONG{0} / 2;
  return rv;
}

// The order's size from the key's namedCurve: the last byte of the OID.
std::size_t orderOf(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
  unsigned char params[32];
  CK_ATTRIBUTE query{CKA_EC_PARAMS, params, sizeof params};
  // Asks the real table directly, so no switch can alter this answer. Parameters that do not fit
  // in 32 bytes make the call fail and the order unknown; the test for length 0 keeps the index
  // below from wrapping around.
  if (real->C_GetAttributeValue(session, key, &query, 1) != CKR_OK || query.ulValueLen == 0)
    return 0;
  switch (params[query.ulValueLen - 1]) {
    case 0x21: return 28;
    case 0x07: return 32;
    case 0x22: return 48;
    case 0x23: return 66;
    default: return 0;
  }
}

CK_RV signInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  log("C_SignInit");
  // Only the structure is copied: a parameter it points to still belongs to the caller and must
  // live until sign has finished.
  signMechanism = *mechanism;
  signKey = key;
  orderBytes = orderOf(session, key);
  return real->C_SignInit(session, mechanism, key);
}

CK_RV sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
           CK_ULONG_PTR signatureLength) {
  log("C_Sign " + std::to_string(length));
  // With an order of 32 bytes, 32 bytes of data pass and 48 are refused.
  if (has("strict-data") && orderBytes != 0 && length > orderBytes) return CKR_DATA_LEN_RANGE;
  // C_Sign overwrites the length with the signature's own, so the buffer's size is kept to be
  // given again at each retry.
  const CK_ULONG room = *signatureLength;
  CK_RV rv = real->C_Sign(session, data, length, signature, signatureLength);
  // A finished signature ends the operation, hence the new C_SignInit for each try. ECDSA
  // signatures are r followed by s, so signature[0] is the top byte of r. A length query or an
  // error skips or ends the loop; after 20000 tries the last signature is returned as it is.
  for (int tries = 0;
       has("r-zero") && rv == CKR_OK && signature != nullptr && signature[0] != 0 && tries < 20000;
       ++tries) {
    rv = real->C_SignInit(session, &signMechanism, signKey);
    *signatureLength = room;
    if (rv == CKR_OK) rv = real->C_Sign(session, data, length, signature, signatureLength);
  }
  // Comes after the retries and touches the last byte, which belongs to s, so a leading zero in r
  // survives when both switches are on.
  if (rv == CKR_OK && has("flip") && signature != nullptr && *signatureLength > 0)
    signature[*signatureLength - 1] ^= 1;
  return rv;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV
C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  // Loading happens once; later calls return the same table, and changes to the switches' variable
  // after that have no effect.
  if (real == nullptr) {
    const char* path = std::getenv("QUILLMAR_TEST_REAL_MODULE");
    void* handle = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (handle == nullptr) return CKR_GENERAL_ERROR;
    CK_C_GetFunctionList get = nullptr;
    void* symbol = dlsym(handle, "C_GetFunctionList");
    static_assert(sizeof get == sizeof symbol);
    // dlsym returns a data pointer, and C++ does not promise a cast from that to a function
    // pointer, so the bytes are copied; the assertion above makes sure that both have one size.
    __builtin_memcpy(&get, &symbol, sizeof get);
    if (get == nullptr || get(&real) != CKR_OK) return CKR_GENERAL_ERROR;
    const char* chosen = std::getenv("QUILLMAR_TEST_MODULE");
    switches = chosen != nullptr ? chosen : "";
    // Copying the whole table first sends the entries not replaced below straight to the real
    // module, whose own table stays unchanged.
    forwarded = *real;
    forwarded.C_Initialize = initialize;
    forwarded.C_Finalize = finalize;
    forwarded.C_GetSlotList = getSlotList;
    forwarded.C_GetTokenInfo = getTokenInfo;
    forwarded.C_OpenSession = openSession;
    forwarded.C_CloseSession = closeSession;
    forwarded.C_Login = login;
    forwarded.C_Logout = logout;
    forwarded.C_FindObjectsInit = findObjectsInit;
    forwarded.C_GetAttributeValue = getAttributeValue;
    forwarded.C_SignInit = signInit;
    forwarded.C_Sign = sign;
    // Must follow the assignments above, which would otherwise put sign back in the empty entry.
    if (has("null-entry")) forwarded.C_Sign = nullptr;
    if (has("bad-version")) forwarded.version = {9, 0};
  }
  log("C_GetFunctionList");
  *list = has("null-list") ? nullptr : &forwarded;
  return CKR_OK;
}
