// SPDX-License-Identifier: ISC
#include "token/token_key.h"

#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "keys/curves.h"
#include "keys/der.h"
#include "platform/platform.h"
#include "token/ckr_names.h"
#include "token/module_path.h"
#include "token/pin.h"

namespace qm::token {

// open fills this in step by step, and each field below records how far it got. An early return
// then only has to drop the Session, and the destructor undoes just the steps that succeeded.
struct TokenKey::Session {
  // The function list and the calls made through it belong to this module, so it has to outlive
  // them. The destructor's body runs before members are destroyed, which keeps the module in place
  // for the last calls.
  platform::Module module;
  CK_FUNCTION_LIST* f = nullptr;
  // True only when this Session's own C_Initialize succeeded, because that alone obliges it to
  // call C_Finalize.
  bool initialized = false;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  bool loggedIn = false;
  std::string tokenLabel;
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  std::string keyName;  // the key's own object= and id=, for messages
  bool alwaysAuthenticate = false;
  bool pinPad = false;   // the token's own keypad took the PIN
  WipedString pin;       // kept only for a key that asks for it at every signature
  PinPrompter prompter;  // tells of the pad again at every signature of such a key
  // The curve and the point hold defaults until findKey sets them; open hands out no TokenKey
  // before that.
  crypto::Curve curve = crypto::Curve::p256;
  crypto::Point q;

  explicit Session(platform::Module m) : module(std::move(m)) {}
  // A copy would log out, close and finalize a second time, so a Session lives behind one
  // unique_ptr.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    // The order is the reverse of open's: log out while the session exists, close it, then
    // finalize. The result codes are ignored, as a destructor has nobody to report them to.
    if (session != CK_INVALID_HANDLE) {
      if (loggedIn) f->C_Logout(session);
      f->C_CloseSession(session);
    }
    if (initialized) f->C_Finalize(nullptr);
  }
};

namespace {

using Session = TokenKey::Session;
using Bytes = std::vector<std::uint8_t>;

// CK_ULONG is 32 bits wide on Windows; every length here is small.
CK_ULONG ulong(std::size_t n) { return static_cast<CK_ULONG>(n); }

// What a module may answer with: larger sizes are a faulty module's, refused
// before anything is allocated for them. An attribute here is a label, an id,
// a curve or a point (P-521: 133 bytes).
constexpr CK_ULONG maxAttributeBytes = CK_ULONG{16} * 1024;
constexpr CK_ULONG maxSlots = 1024;
constexpr std::size_t maxObjects = 64;

// A search template entry over bytes the module only reads.
CK_ATTRIBUTE entry(CK_ATTRIBUTE_TYPE type, const void* value, std::size_t size) {
  // CK_ATTRIBUTE has one pointer type for both reading and writing, hence the cast. The entry
  // holds only the address, so the value must outlive the search that uses it.
  return {type, const_cast<void*>(value), ulong(size)};
}

std::unexpected<Error> failed(const std::string& what, CK_RV rv) {
  return fail("pkcs11: " + what + ": " + ckrName(rv));
}

// A fixed-width, blank-padded field of the token's description.
std::string field(const CK_UTF8CHAR* text, std::size_t size) {
  // The field has no terminating NUL to rely on, so its length comes from the caller's sizeof.
  // Blanks inside a label stay; only those at its end go.
  std::string value(reinterpret_cast<const char*>(text), size);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
  return value;
}

// An attribute the URI leaves out accepts every token; one it gives must be equal byte for byte.
bool matches(const std::optional<std::string>& wanted, const std::string& actual) {
  return !wanted || *wanted == actual;
}

// One attribute's value; empty when the object has no such attribute.
Result<Bytes> attribute(Session& s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                        const std::string& what) {
  // The value is read in two calls: with a null pointer the module only reports the length, and
  // the second call fills a buffer of that size.
  CK_ATTRIBUTE query{type, nullptr, 0};
  CK_RV rv = s.f->C_GetAttributeValue(s.session, object, &query, 1);
  // These answers mean that the object has no value to show, which callers treat as empty and not
  // as a failure. The test comes before the check of rv, which would turn them into errors.
  if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE ||
      query.ulValueLen == CK_UNAVAILABLE_INFORMATION)
    return Bytes();
  if (rv != CKR_OK) return failed("read " + what, rv);
  if (query.ulValueLen > maxAttributeBytes) {
    return fail("pkcs11: read " + what + ": the module gives a length of " +
                std::to_string(query.ulValueLen) + " bytes; the module is faulty");
  }
  Bytes value(query.ulValueLen);
  // For a length of 0 data() may be null, which only makes the second call report the length
  // again; the result stays empty.
  query.pValue = value.data();
  rv = s.f->C_GetAttributeValue(s.session, object, &query, 1);
  if (rv != CKR_OK) return failed("read " + what, rv);
  // The second answer may be shorter than the first and is cut to fit. The minimum stops a longer
  // claim from padding the value with bytes the module never wrote.
  value.resize(std::min<std::size_t>(value.size(), query.ulValueLen));
  return value;
}

Result<std::vector<CK_OBJECT_HANDLE>> findObjects(Session& s, std::vector<CK_ATTRIBUTE>& search,
                                                  const std::string& what) {
  CK_RV rv = s.f->C_FindObjectsInit(s.session, search.data(), ulong(search.size()));
  if (rv != CKR_OK) return failed("search " + what, rv);
  std::vector<CK_OBJECT_HANDLE> found;
  for (;;) {
    // Handles come in batches of 16, and the search ends at the first empty batch. With full
    // batches the loop stops at 80 handles, the first size above maxObjects, so a caller can tell
    // that there were too many without listing them all.
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG count = 0;
    rv = s.f->C_FindObjects(s.session, batch, 16, &count);
    if (rv != CKR_OK) break;
    // A module that claims more than the 16 it was given room for must not make this read past the
    // batch.
    found.insert(found.end(), batch, batch + std::min<CK_ULONG>(count, 16));
    if (count == 0 || found.size() > maxObjects) break;
  }
  // The search is closed even after a failed C_FindObjects: a session has one search at a time,
  // and one left open would make the next C_FindObjectsInit fail.
  s.f->C_FindObjectsFinal(s.session);
  if (rv != CKR_OK) return failed("search " + what, rv);
  return found;
}

// The curve of a CKA_EC_PARAMS value: a namedCurve OBJECT IDENTIFIER.
std::optional<crypto::Curve> curveOf(const Bytes& params) {
  auto reader = keys::der::Reader::over(params);
  auto oid = reader.readObjectIdentifier("the curve");
  // Bytes after the identifier are refused, as is anything that is not an identifier, such as a
  // curve spelled out by its parameters.
  if (!oid || !reader.empty()) return std::nullopt;
  return keys::curveForOid(*oid);
}

// CKA_EC_POINT is the DER OCTET STRING around the uncompressed point; some
// modules give the bare point.
std::optional<crypto::Point> pointOf(crypto::Curve curve, const Bytes& value) {
  // The first byte cannot tell the two forms apart: 0x04 is both the tag of an OCTET STRING and
  // the mark of an uncompressed point. For P-256 the bare form has 65 bytes and the wrapped one
  // 67, so the whole value is tried as a point first.
  if (auto bare = keys::decodePoint(curve, value)) return bare;
  auto reader = keys::der::Reader::over(value);
  auto inner = reader.readOctetString("the point");
  if (!inner || !reader.empty()) return std::nullopt;
  return keys::decodePoint(curve, *inner);
}

Result<CK_SLOT_ID> findToken(Session& s, const Pkcs11Uri& uri, const std::string& module) {
  CK_ULONG count = 0;
  CK_RV rv = s.f->C_GetSlotList(CK_TRUE, nullptr, &count);
  // The count means something only when the call succeeded. It is bounded before the vector is
  // sized from it.
  if (rv == CKR_OK && count > maxSlots) {
    return fail("pkcs11: list the tokens of " + module + ": the module gives " +
                std::to_string(count) + " slots; the module is faulty");
  }
  std::vector<CK_SLOT_ID> slots(rv == CKR_OK ? count : 0);
  if (rv == CKR_OK && count > 0) rv = s.f->C_GetSlotList(CK_TRUE, slots.data(), &count);
  if (rv != CKR_OK) return failed("list the tokens of " + module, rv);
  // A token can be pulled out between the two calls, so the second count may be smaller; entries
  // beyond it were not filled in.
  slots.resize(std::min<std::size_t>(slots.size(), count));
  std::vector<std::pair<CK_SLOT_ID, std::string>> found;
  // The loop goes through all slots and does not stop at the first match, so that two fitting
  // tokens are reported as a choice to make and not settled by slot order.
  for (const CK_SLOT_ID slot : slots) {
    CK_TOKEN_INFO info{};
    // An uninitialised token (SoftHSM2 always offers a fresh one) holds no key.
    if (s.f->C_GetTokenInfo(slot, &info) != CKR_OK || (info.flags & CKF_TOKEN_INITIALIZED) == 0)
      continue;
    const std::string label = field(info.label, sizeof info.label);
    if (matches(uri.token, label) &&
        matches(uri.manufacturer, field(info.manufacturerID, sizeof info.manufacturerID)) &&
        matches(uri.serial, field(info.serialNumber, sizeof info.serialNumber)) &&
        matches(uri.model, field(info.model, sizeof info.model)) &&
        (!uri.slotId || *uri.slotId == slot))
      found.emplace_back(slot, label);
  }
  // Empty when the URI says nothing about the token, in which case the messages leave out the
  // "matches" part.
  const std::string wanted = describeToken(uri);
  const std::string named = wanted.empty() ? "" : " matches " + wanted;
  if (found.empty()) return fail("pkcs11: no token present" + named + " (module " + module + ")");
  if (found.size() > 1) {
    return fail("pkcs11: " + std::to_string(found.size()) + " tokens" +
                (wanted.empty() ? "" : " match " + wanted) + " (module " + module +
                "); add token= or serial= to choose one");
  }
  // Kept before any session exists, because the messages of logIn and findKey name the token by
  // it.
  s.tokenLabel = found.front().second;
  return found.front().first;
}

// A length the token reports, or 0 where it reports none.
std::size_t reportedLength(CK_ULONG length) {
  return length == CK_UNAVAILABLE_INFORMATION ? 0 : static_cast<std::size_t>(length);
}

// Has to come before findKey, since a token normally hides its private keys until the user has
// logged in. On success with a PIN, s.pin still holds it; open decides whether it stays.
Result<void> logIn(Session& s, const Pkcs11Uri& uri, PinSources& sources, CK_SLOT_ID slot) {
  CK_TOKEN_INFO info{};
  CK_RV rv = s.f->C_GetTokenInfo(slot, &info);
  if (rv != CKR_OK) return failed("read token " + quoted(s.tokenLabel), rv);
  // No PIN is asked for or read here, and loggedIn stays false, so the destructor will not log
  // out.
  if ((info.flags & CKF_LOGIN_REQUIRED) == 0) return {};
  PinRules rules;
  rules.minLength = reportedLength(info.ulMinPinLen);
  rules.maxLength = reportedLength(info.ulMaxPinLen);
  rules.locked = (info.flags & CKF_USER_PIN_LOCKED) != 0;
  rules.finalTry = (info.flags & CKF_USER_PIN_FINAL_TRY) != 0;
  // The pad is used only when nothing else gives a PIN. With a pin-source in the URI, a token that
  // has a pad still gets the PIN through C_Login like any other.
  s.pinPad = (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0 &&
             pinOrigin(uri, sources) == PinOrigin::prompt;
  // The pad's path never reaches obtainPin, which makes this check for the other one, so it is
  // repeated here.
  if (s.pinPad && rules.locked) {
    return fail("pkcs11: the user PIN of token " + quoted(s.tokenLabel) +
                " is locked; its security officer can unlock it; nothing was sent to the token");
  }
  if (s.pinPad) {
    // The token's own keypad or touch asks for it; the user is told where.
    s.prompter = sources.prompter;
    auto told = announcePinPad(s.prompter, s.tokenLabel, rules.finalTry);
    if (!told) return std::unexpected(told.error());
    // A null PIN of length 0 is how PKCS#11 tells the module to collect the PIN through the
    // token's own pad.
    rv = s.f->C_Login(s.session, CKU_USER, nullptr, 0);
  } else {
    auto pin = obtainPin(uri, sources, s.tokenLabel, rules);
    if (!pin) return std::unexpected(pin.error());
    s.pin = std::move(*pin);
    rv = s.f->C_Login(s.session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(s.pin.data()),
                      ulong(s.pin.size()));
  }
  // A login is shared by all of the process's sessions with a token, so an existing one is good
  // enough. It leaves loggedIn false, and the destructor then does not end a login that this
  // Session did not make.
  if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN)
    return failed("log in to token " + quoted(s.tokenLabel), rv);
  s.loggedIn = rv == CKR_OK;
  return {};
}

// "id=%03, id=%04": what tells keys of one label apart, for the line that
// asks to choose.
std::string idsOf(Session& s, const std::vector<CK_OBJECT_HANDLE>& keys) {
  std::vector<std::string> ids;
  for (const CK_OBJECT_HANDLE key : keys) {
    // An id that cannot be read is listed as "no id": the caller is already building an error, and
    // a second one would hide the choice the user has to make.
    auto id = attribute(s, key, CKA_ID, "an id");
    Pkcs11Uri named;
    if (id && !id->empty()) named.id = *id;
    const std::string text = describeObject(named);
    ids.push_back(text.empty() ? std::string("no id") : text);
  }
  // In one order whatever order the token finds them in.
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : ", ") + id;
  return out;
}

// Finds exactly one private key, then fills in key, keyName, curve, alwaysAuthenticate and finally
// q. Both searches match on the token, so the module compares labels and ids, not this code.
Result<void> findKey(Session& s, const Pkcs11Uri& uri) {
  CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
  std::vector<CK_ATTRIBUTE> search{entry(CKA_CLASS, &privateKey, sizeof privateKey)};
  // The template points into the URI's own strings, which the caller keeps alive through the
  // search.
  if (uri.object) search.push_back(entry(CKA_LABEL, uri.object->data(), uri.object->size()));
  if (uri.id) search.push_back(entry(CKA_ID, uri.id->data(), uri.id->size()));
  const std::string wanted = describeObject(uri);
  const std::string onToken = " on token " + quoted(s.tokenLabel);
  auto found = findObjects(s, search, "the private keys" + onToken);
  if (!found) return std::unexpected(found.error());
  const std::string named = wanted.empty() ? "" : " matches " + wanted;
  if (found->empty()) return fail("pkcs11: no private key" + named + onToken);
  // Tested ahead of the plain "more than one" case, so that idsOf does not read the id of each key
  // in a list that was cut short anyway.
  if (found->size() > maxObjects) {
    return fail("pkcs11: more than " + std::to_string(maxObjects) + " private keys" +
                (wanted.empty() ? "" : " match " + wanted) + onToken +
                "; add object= or id= to choose one");
  }
  if (found->size() > 1) {
    // The hint offers only what the URI does not give yet. If it has both object= and id=, neither
    // can narrow the choice further and no hint is added.
    const char* hint = !uri.id && !uri.object ? "; add object= or id= to choose one"
                       : !uri.id              ? "; add id= to choose one"
                       : !uri.object          ? "; add object= to choose one"
                                              : "";
    return fail("pkcs11: " + std::to_string(found->size()) + " private keys" +
                (wanted.empty() ? "" : " match " + wanted) + onToken + " (" + idsOf(s, *found) +
                ")" + hint);
  }
  s.key = found->front();

  auto label = attribute(s, s.key, CKA_LABEL, "the key's label");
  // A failed label read is carried over into id, so the one check below covers both reads.
  auto id = label ? attribute(s, s.key, CKA_ID, "the key's id") : std::unexpected(label.error());
  if (!id) return std::unexpected(id.error());
  Pkcs11Uri own;
  if (!label->empty()) own.object = std::string(label->begin(), label->end());
  if (!id->empty()) own.id = *id;
  // Later messages use the key's own label and id, which say more than a URI that may name only
  // one of them. A key that has neither is called by what the URI asked for.
  s.keyName =
      "private key " + (describeObject(own).empty() ? wanted : describeObject(own)) + onToken;

  auto keyType = attribute(s, s.key, CKA_KEY_TYPE, "the key type of the " + s.keyName);
  if (!keyType) return std::unexpected(keyType.error());
  // Starts as a type that is not accepted, so a value of the wrong size ends as "not an EC key".
  // The bytes are copied with memcpy because the buffer is not a CK_KEY_TYPE object.
  CK_KEY_TYPE type = CKK_VENDOR_DEFINED;
  if (keyType->size() == sizeof type) std::memcpy(&type, keyType->data(), sizeof type);
  if (type != CKK_EC) {
    const std::string kind = type == CKK_RSA   ? "an RSA key"
                             : type == CKK_DSA ? "a DSA key"
                                               : "not an EC key";
    return fail("pkcs11: the " + s.keyName + " is " + kind +
                "; quillmar signs with EC keys on P-224, P-256, P-384 or P-521");
  }
  auto params = attribute(s, s.key, CKA_EC_PARAMS, "the curve of the " + s.keyName);
  if (!params) return std::unexpected(params.error());
  const auto curve = curveOf(*params);
  if (!curve) {
    return fail("pkcs11: the " + s.keyName +
                " is on a curve quillmar does not sign with (P-224, P-256, P-384 or P-521)");
  }
  s.curve = *curve;
  // A token that does not know this attribute gives an empty value, which counts as no: one login
  // is then enough for all signatures.
  auto always = attribute(s, s.key, CKA_ALWAYS_AUTHENTICATE, "the " + s.keyName);
  if (!always) return std::unexpected(always.error());
  s.alwaysAuthenticate = !always->empty() && always->front() != 0;

  // The public half, to check every signature the token makes: the public
  // key object of the same id (or label, for a key without one).
  CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
  // With neither an id nor a label the search is by class alone and returns the token's public
  // keys in general; the loop below then accepts a point only if those on the key's curve agree.
  std::vector<CK_ATTRIBUTE> pair{entry(CKA_CLASS, &publicKey, sizeof publicKey)};
  if (!id->empty()) {
    pair.push_back(entry(CKA_ID, id->data(), id->size()));
  } else if (!label->empty()) {
    pair.push_back(entry(CKA_LABEL, label->data(), label->size()));
  }
  auto halves = findObjects(s, pair, "the public key of the " + s.keyName);
  if (!halves) return std::unexpected(halves.error());
  std::optional<crypto::Point> point;
  for (const CK_OBJECT_HANDLE half : *halves) {
    auto halfParams = attribute(s, half, CKA_EC_PARAMS, "the public key of the " + s.keyName);
    auto value = halfParams ? attribute(s, half, CKA_EC_POINT, "the public key of the " + s.keyName)
                            : std::unexpected(halfParams.error());
    if (!value) return std::unexpected(value.error());
    // A public key on another curve cannot belong to this private key, so it is passed over
    // without an error.
    if (curveOf(*halfParams) != s.curve) continue;
    auto q = pointOf(s.curve, *value);
    if (!q) continue;
    // The same point stored twice does no harm. Two different points are refused, since nothing
    // here tells which one would verify the signatures.
    if (point && (point->x != q->x || point->y != q->y)) {
      return fail("pkcs11: the " + s.keyName + " has several public keys of its id that differ");
    }
    point = std::move(q);
  }
  if (!point) {
    return fail("pkcs11: no EC public key of the " + s.keyName +
                " (same id) is on the token; quillmar checks each signature with it");
  }
  s.q = std::move(*point);
  return {};
}

}  // namespace

TokenKey::TokenKey(std::unique_ptr<Session> session) : session_(std::move(session)) {}
// These members are defaulted here and not in the header because unique_ptr can destroy a Session
// only where the type is complete.
TokenKey::TokenKey(TokenKey&&) noexcept = default;
TokenKey& TokenKey::operator=(TokenKey&&) noexcept = default;
TokenKey::~TokenKey() = default;

namespace {

// Every entry this client calls; a module that leaves one out is refused
// before any is called.
bool complete(const CK_FUNCTION_LIST& f) {
  return f.C_Initialize != nullptr && f.C_Finalize != nullptr && f.C_GetSlotList != nullptr &&
         f.C_GetTokenInfo != nullptr && f.C_OpenSession != nullptr && f.C_CloseSession != nullptr &&
         f.C_Login != nullptr && f.C_Logout != nullptr && f.C_FindObjectsInit != nullptr &&
         f.C_FindObjects != nullptr && f.C_FindObjectsFinal != nullptr &&
         f.C_GetAttributeValue != nullptr && f.C_SignInit != nullptr && f.C_Sign != nullptr;
}

}  // namespace

// The order is fixed: load, check the function list, initialize, choose the token, open a session,
// log in, find the key. Once the Session exists, each failing return destroys it and so undoes the
// steps already taken.
Result<TokenKey> TokenKey::open(const Pkcs11Uri& uri, PinSources sources) {
  // Checked before anything is loaded: a URI for a certificate or a public key fails without
  // touching a module.
  if (uri.type && *uri.type != "private")
    return fail("pkcs11 URI: attribute \"type\" must be private for a signing key");
  auto path = modulePathFor(uri);
  if (!path) return std::unexpected(path.error());
  auto module = platform::Module::load(*path);
  // A message that already begins with "pkcs11:" is passed on as it is, so the prefix does not
  // appear twice.
  if (!module && module.error().message.starts_with("pkcs11:"))
    return std::unexpected(module.error());
  if (!module && !uri.modulePath && !uri.moduleName) {
    return fail(
        "pkcs11: " + module.error().message +
        "; without module-path or module-name quillmar uses p11-kit's modules: install p11-kit");
  }
  if (!module) return wrap("pkcs11: ", module.error());
  auto s = std::make_unique<Session>(std::move(*module));
  void* entry = s->module.symbol("C_GetFunctionList");
  if (entry == nullptr)
    return fail("pkcs11: " + *path + " is not a PKCS#11 module (no C_GetFunctionList)");
  // POSIX and Windows both give functions' addresses as object pointers.
  auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(entry);
  CK_FUNCTION_LIST* list = nullptr;
  CK_RV rv = getFunctionList(&list);
  if (rv != CKR_OK) return failed("C_GetFunctionList of " + *path, rv);
  if (list == nullptr)
    return fail("pkcs11: C_GetFunctionList of " + *path + " gives no function list");
  // A 3.x module's list keeps the 2.x entries in their places, so the same struct can read both.
  if (list->version.major != 2 && list->version.major != 3) {
    return fail("pkcs11: C_GetFunctionList of " + *path + " gives a list of version " +
                std::to_string(list->version.major) + "." + std::to_string(list->version.minor) +
                "; quillmar takes 2.x");
  }
  if (!complete(*list)) {
    return fail("pkcs11: C_GetFunctionList of " + *path +
                " gives a list with functions missing; the module is faulty");
  }
  // Set only once the list is known to be complete, since everything after this, the destructor
  // included, calls through it without looking for null.
  s->f = list;
  rv = s->f->C_Initialize(nullptr);
  // An already initialized module is usable, but initialized stays false so that C_Finalize does
  // not pull it away from whoever set it up.
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
    return failed("initialize " + *path, rv);
  s->initialized = rv == CKR_OK;

  auto slot = findToken(*s, uri, *path);
  if (!slot) return std::unexpected(slot.error());
  // CKF_SERIAL_SESSION is required by PKCS#11. The read-write flag is left out, as finding a key
  // and signing change nothing on the token.
  rv = s->f->C_OpenSession(*slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s->session);
  if (rv != CKR_OK) {
    // The call may have written to the handle before it failed; resetting it keeps the destructor
    // from closing a session that was never opened.
    s->session = CK_INVALID_HANDLE;
    return failed("open a session with token " + quoted(s->tokenLabel), rv);
  }
  auto loggedIn = logIn(*s, uri, sources, *slot);
  if (!loggedIn) return std::unexpected(loggedIn.error());
  auto key = findKey(*s, uri);
  if (!key) return std::unexpected(key.error());
  // Only a key that asks again at every signature needs the PIN after login.
  if (!s->alwaysAuthenticate) s->pin = WipedString();
  return TokenKey(std::move(s));
}

crypto::Curve TokenKey::curve() const { return session_->curve; }

// The point lives in the Session on the heap, so the reference survives a move of the TokenKey but
// not the Session's destruction.
const crypto::Point& TokenKey::publicPoint() const { return session_->q; }

// Needs a TokenKey that has not been moved from, as that one has no Session left.
Result<crypto::Signature> TokenKey::sign(const crypto::Digest& digest) {
  Session& s = *session_;
  CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
  // CKM_ECDSA takes the hash as it is; tokens differ in what they do with one
  // longer than the order, so a P-224 key is given the leftmost 224 bits that
  // a file key signs.
  const std::size_t size = crypto::curveSize(s.curve);
  // A 32-byte digest is cut to 28 bytes for P-224. On a curve at least as wide as the digest, the
  // whole digest goes in.
  Bytes input(digest.begin(),
              digest.begin() + static_cast<std::ptrdiff_t>(std::min(size, digest.size())));
  const std::string what = "sign with the " + s.keyName;
  // The user is told before C_SignInit, so a failure here returns with no signature operation left
  // open in the session.
  if (s.alwaysAuthenticate && s.pinPad) {
    auto told = announcePinPad(s.prompter, s.tokenLabel, false);
    if (!told) return std::unexpected(told.error());
  }
  CK_RV rv = s.f->C_SignInit(s.session, &ecdsa, s.key);
  if (rv != CKR_OK) return failed(what, rv);
  if (s.alwaysAuthenticate) {
    // A pad asks again itself: NULL and 0, never a pointer to no bytes.
    auto* pin = s.pinPad ? nullptr : reinterpret_cast<CK_UTF8CHAR*>(s.pin.data());
    // PKCS#11 accepts this login only between C_SignInit and C_Sign, and it covers just the one
    // signature, so it is repeated at each call.
    rv = s.f->C_Login(s.session, CKU_CONTEXT_SPECIFIC, pin, s.pinPad ? 0 : ulong(s.pin.size()));
    if (rv != CKR_OK) return failed(what, rv);
  }
  // The buffer is a little larger than the raw pair (72 bytes for P-256's 64), so an answer
  // slightly too long is still received and then refused for its size.
  Bytes signature(2 * size + 8);
  CK_ULONG length = ulong(signature.size());
  rv = s.f->C_Sign(s.session, input.data(), ulong(input.size()), signature.data(), &length);
  if (rv != CKR_OK) return failed(what, rv);
  signature.resize(std::min<std::size_t>(signature.size(), length));
  // r and s, each as wide as the order; shortest form as file keys print them.
  auto shortest = [](std::span<const std::uint8_t> half) {
    while (!half.empty() && half.front() == 0) half = half.subspan(1);
    // Leading zero bytes go: 00 00 7f becomes 7f, and a half of zeros alone becomes empty.
    return Bytes(half.begin(), half.end());
  };
  const std::span<const std::uint8_t> both(signature);
  crypto::Signature result;
  // Only an answer of exactly two halves is split. Any other length leaves r and s empty, and the
  // size test below refuses it before verify is called.
  if (signature.size() == 2 * size) {
    result.r = shortest(both.first(size));
    result.s = shortest(both.last(size));
  }
  // verify is given the digest in full, not the input cut for the token.
  if (signature.size() != 2 * size || !crypto::verify(s.curve, s.q, digest, result.r, result.s)) {
    return fail("pkcs11: the signature of the " + s.keyName +
                " does not verify with its public key; the token or its module is faulty");
  }
  return result;
}

}  // namespace qm::token
