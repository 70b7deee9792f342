// SPDX-License-Identifier: ISC
#include "token/uri.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "keys/cursor.h"

namespace qm::token {

namespace {

using keys::Cursor;

// Folds only the letters A to Z and does not depend on the locale; other bytes must be equal as
// they are.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool startsWithScheme(std::string_view value) {
  return value.size() >= uriScheme.size() &&
         equalsIgnoringCase(value.substr(0, uriScheme.size()), uriScheme);
}

}  // namespace

bool isPkcs11Uri(std::string_view value) { return startsWithScheme(value); }

// True for text such as 'pkcs11:token=a where a quote or blank stands before the scheme. A start
// of 0 means there is nothing to strip, and npos means the text is empty or holds only quotes and
// blanks.
bool isMisquotedPkcs11Uri(std::string_view value) {
  const std::size_t start = value.find_first_not_of(" \t'\"");
  return start != 0 && start != std::string_view::npos && startsWithScheme(value.substr(start));
}

// A hostile argument or token label cannot reach the terminal's controls.
std::string quoted(std::string_view text) {
  // An ESC byte comes out as \x1b, and each byte of a non-ASCII letter is written the same way.
  // The quote and the backslash are escaped too, so the end of the text stays clear.
  static constexpr std::string_view digits = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
  }
  return out + "\"";
}

namespace {

std::optional<std::uint8_t> hexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Percent-decoding into any byte container (a WipedString for the PIN).
template <class Out>
Result<Out> decode(Cursor value, std::string_view name) {
  Out out;
  while (!value.empty()) {
    const std::uint8_t c = *value.readByte();
    if (c != '%') {
      out.push_back(static_cast<typename Out::value_type>(c));
      continue;
    }
    // "%4" at the end of a value has no two bytes left and fails like a wrong digit does. The
    // message names the attribute but not its value, which may be a PIN.
    auto pair = value.readBytes(2);
    const auto high = pair ? hexDigit((*pair)[0]) : std::nullopt;
    const auto low = pair ? hexDigit((*pair)[1]) : std::nullopt;
    if (!high || !low) return fail("pkcs11 URI: bad percent-encoding in attribute " + quoted(name));
    // For "%2F" high is 2 and low is 15, which gives 0x2F, a slash.
    out.push_back(static_cast<typename Out::value_type>((*high << 4) | *low));
  }
  return out;
}

// Tells store how to decode and check a value, and which field of the URI takes it.
enum class Kind { text, bytes, number, type, pinSource, secret };

// Only a module the user named exactly is loaded, never one the loader finds
// through its search path (which may hold the working folder).
bool isAbsolutePath(std::string_view path) {
#ifdef _WIN32
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // A drive letter needs the separator after its colon: "C:pin" is relative to that drive's
  // current folder and does not pass.
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && separator(path[2])) return true;
  // Accepts a network path, two separators and then a name; a third separator in place of the name
  // is refused.
  return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
#else
  return path.starts_with('/');
#endif
}

// A name counts only together with its part of the URI, so query is as much of the key as name is.
struct Attribute {
  std::string_view name;
  bool query;
  Kind kind;
  std::optional<std::string> Pkcs11Uri::* field = nullptr;  // for Kind::text
};

// A row's position also indexes the seen flags in readPart, whose size follows this table. A new
// text attribute needs only a row here; another kind also needs its case in store.
constexpr std::array attributes{
    Attribute{"token", false, Kind::text, &Pkcs11Uri::token},
    Attribute{"manufacturer", false, Kind::text, &Pkcs11Uri::manufacturer},
    Attribute{"serial", false, Kind::text, &Pkcs11Uri::serial},
    Attribute{"model", false, Kind::text, &Pkcs11Uri::model},
    Attribute{"slot-id", false, Kind::number},
    Attribute{"object", false, Kind::text, &Pkcs11Uri::object},
    Attribute{"id", false, Kind::bytes},
    Attribute{"type", false, Kind::type},
    Attribute{"module-path", true, Kind::text, &Pkcs11Uri::modulePath},
    Attribute{"module-name", true, Kind::text, &Pkcs11Uri::moduleName},
    Attribute{"pin-source", true, Kind::pinSource},
    Attribute{"pin-value", true, Kind::secret},
};

Result<void> store(Pkcs11Uri& uri, const Attribute& attribute, Cursor value) {
  const std::string_view name = attribute.name;
  // The PIN is decoded straight into a WipedString and returned before the general path below,
  // which would put it into an ordinary string.
  if (attribute.kind == Kind::secret) {
    auto pin = decode<WipedString>(value, name);
    if (!pin) return std::unexpected(pin.error());
    uri.pinValue = std::move(*pin);
    return {};
  }
  // An id is raw bytes, so a NUL or any other control byte is valid in it, and the checks on text
  // are skipped.
  if (attribute.kind == Kind::bytes) {
    auto id = decode<std::vector<std::uint8_t>>(value, name);
    if (!id) return std::unexpected(id.error());
    uri.id = std::move(*id);
    return {};
  }
  auto text = decode<std::string>(value, name);
  if (!text) return std::unexpected(text.error());
  // A path for a system call or a message: a NUL would cut it short, other
  // control bytes would work the terminal when it is printed.
  const bool pathLike = attribute.kind == Kind::pinSource ||
                        attribute.field == &Pkcs11Uri::modulePath ||
                        attribute.field == &Pkcs11Uri::moduleName;
  // The check looks at the decoded text, so "%0A" is caught just as a raw line feed is.
  const bool control = std::any_of(text->begin(), text->end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (pathLike && control)
    return fail("pkcs11 URI: attribute " + quoted(name) + " holds a control character");
  // "?" typed for "&" would carry the rest of the query, a PIN with it, into
  // a path that messages show.
  if (pathLike && text->find('?') != std::string::npos) {
    return fail("pkcs11 URI: attribute " + quoted(name) +
                " holds \"?\"; the query's attributes are joined by \"&\" (a \"?\" in a value is "
                "written %3F)");
  }
  if (attribute.field == &Pkcs11Uri::modulePath && !isAbsolutePath(*text))
    return fail("pkcs11 URI: attribute " + quoted(name) + " is not an absolute path");
  switch (attribute.kind) {
    case Kind::number: {
      std::uint64_t number = 0;
      const char* end = text->data() + text->size();
      const auto [stop, error] = std::from_chars(text->data(), end, number);
      // The whole value has to be digits: "12x" stops before its end, an empty value has none, and
      // a number above 64 bits comes back as an error.
      if (text->empty() || error != std::errc() || stop != end || (*text)[0] == '+')
        return fail("pkcs11 URI: attribute " + quoted(name) + " is not a decimal number");
      uri.slotId = number;
      return {};
    }
    // All five types are accepted when parsing; it is TokenKey::open that insists on a private
    // key.
    case Kind::type:
      if (*text != "private" && *text != "public" && *text != "cert" && *text != "secret-key" &&
          *text != "data")
        return fail("pkcs11 URI: attribute " + quoted(name) +
                    " is not one of private, public, cert, secret-key, data");
      uri.type = std::move(*text);
      return {};
    case Kind::pinSource: {
      // RFC 7512 leaves the form open; a file: URI (RFC 8089) is the one we
      // read: an absolute path, with no authority, an empty one or
      // "localhost" (in any case).
      Cursor source = Cursor::overText(*text);
      // Five bytes is the length of "file:"; a shorter value gives no scheme and fails the same
      // way.
      const auto scheme = source.readBytes(5);
      if (!scheme || !equalsIgnoringCase(Cursor(*scheme).text(), "file:"))
        return fail("pkcs11 URI: attribute " + quoted(name) + " is not a file: URI");
      if (source.skipPrefix("//")) {
        const Cursor host = source.readUntil('/');
        if (!host.empty() && !equalsIgnoringCase(host.text(), "localhost"))
          return fail("pkcs11 URI: attribute " + quoted(name) + " names a file on another host");
      }
      if (source.empty()) return fail("pkcs11 URI: attribute " + quoted(name) + " names no file");
      if (source.peek() != '/')
        return fail("pkcs11 URI: attribute " + quoted(name) + " names a relative path");
      std::string_view path = source.text();
#ifdef _WIN32
      // file:///C:/pin names C:/pin (RFC 8089, E.2).
      if (path.size() >= 3 && path[2] == ':' && isAbsolutePath(path.substr(1)))
        path.remove_prefix(1);
#endif
      uri.pinFile = std::string(path);
      return {};
    }
    // The .* operator binds looser than the dot, so this assigns to the member that
    // attribute.field points to. Each Kind::text row in the table sets that pointer.
    case Kind::text: uri.*attribute.field = std::move(*text); return {};
    // Both kinds have already returned above; naming them keeps the switch complete over Kind.
    case Kind::bytes:
    case Kind::secret: break;
  }
  return {};
}

// One part of the URI: attributes separated by `separator`, each name=value.
Result<void> readPart(Pkcs11Uri& uri, Cursor part, std::uint8_t separator, bool query,
                      std::array<bool, attributes.size()>& seen) {
  while (!part.empty()) {
    Cursor item = part.readUntil(separator);
    // A separator at the end leaves an empty attribute, as one at the start does.
    if (part.skipByte(separator) && part.empty())
      return fail(std::string("pkcs11 URI: a ") + (query ? "query" : "path") +
                  " attribute is empty");
    // Only the first "=" splits the item, so "token=a=b" gives the name token and the value a=b.
    Cursor name = item.readUntil('=');
    // Without its "=", the whole item may be a value (a PIN with its name
    // mistyped): it is not repeated.
    if (!item.skipByte('=')) {
      return fail(std::string("pkcs11 URI: a ") + (query ? "query" : "path") +
                  " attribute has no \"=\"");
    }
    std::size_t index = 0;
    // Names are compared as written, with case and without percent-decoding. A query attribute
    // placed in the path, such as module-path, is therefore unknown there.
    while (index < attributes.size() &&
           (attributes[index].name != name.text() || attributes[index].query != query))
      ++index;
    if (index == attributes.size()) {
      return fail("pkcs11 URI: unknown " + std::string(query ? "query" : "path") + " attribute " +
                  quoted(name.text()));
    }
    // One set of flags serves both parts and is set before store runs. Without it, a second value
    // would silently replace the first.
    if (seen[index]) return fail("pkcs11 URI: attribute " + quoted(name.text()) + " given twice");
    seen[index] = true;
    auto stored = store(uri, attributes[index], item);
    if (!stored) return stored;
  }
  return {};
}

// Keeps the characters that RFC 3986 calls unreserved and writes every other byte as %XX: an id of
// the single byte 3 becomes "%03". The result can go to a terminal or back into a URI.
std::string encode(std::string_view bytes) {
  static constexpr std::string_view digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
  }
  return out;
}

// An absent value adds nothing, while one that is present but empty still shows as "name=". The
// separator goes in only between attributes.
void describe(std::string& out, std::string_view name, const std::optional<std::string>& value) {
  if (!value) return;
  if (!out.empty()) out += ';';
  out += std::string(name) + "=" + encode(*value);
}

}  // namespace

Result<Pkcs11Uri> parsePkcs11Uri(std::string_view text) {
  if (!startsWithScheme(text)) return fail("pkcs11 URI: does not begin with \"pkcs11:\"");
  Cursor in = Cursor::overText(text.substr(uriScheme.size()));
  Pkcs11Uri uri;
  std::array<bool, attributes.size()> seen{};
  // Only the first "?" separates path from query; any later one stays in the query and is left to
  // store to judge.
  const Cursor pathPart = in.readUntil('?');
  // "&" has no place in the path (RFC 7512): typed for "?", it would carry
  // the query, a PIN with it, into a value that messages show.
  for (Cursor scan = pathPart; !scan.empty();) {
    if (*scan.readByte() == '&') {
      return fail(
          "pkcs11 URI: \"&\" in the path; the query begins with \"?\" (a \"&\" in a value is "
          "written %26)");
    }
  }
  auto path = readPart(uri, pathPart, ';', false, seen);
  if (!path) return std::unexpected(path.error());
  // Without a "?" the URI is its path alone, and a "?" with nothing after it is an empty query,
  // which readPart accepts.
  if (in.skipByte('?')) {
    auto query = readPart(uri, in.readRest(), '&', true, seen);
    if (!query) return std::unexpected(query.error());
  }
  // These pairs can be compared only after the whole query is read, because attributes may come in
  // any order.
  if (uri.pinFile && uri.pinValue)
    return fail("pkcs11 URI: give one of pin-source and pin-value, not both");
  if (uri.modulePath && uri.moduleName)
    return fail("pkcs11 URI: give one of module-path and module-name, not both");
  return uri;
}

// Returns an empty string when the URI names no token attribute, which findToken uses to word its
// messages. The PIN and the module are left out.
std::string describeToken(const Pkcs11Uri& uri) {
  std::string out;
  describe(out, "token", uri.token);
  describe(out, "manufacturer", uri.manufacturer);
  describe(out, "serial", uri.serial);
  describe(out, "model", uri.model);
  if (uri.slotId) describe(out, "slot-id", std::to_string(*uri.slotId));
  return out;
}

// Also used for attributes read from the token itself: findKey and idsOf put a key's label and id
// into a Pkcs11Uri to have them written the way a user would type them.
std::string describeObject(const Pkcs11Uri& uri) {
  std::string out;
  describe(out, "object", uri.object);
  // The id's bytes are passed as a string only so that describe can percent-encode them.
  if (uri.id) describe(out, "id", std::string(uri.id->begin(), uri.id->end()));
  describe(out, "type", uri.type);
  return out;
}

}  // namespace qm::token
