// SPDX-License-Identifier: ISC
#include "support/json.h"

#include <stdexcept>

namespace qm::test::json {

namespace {

// Turns JSON text into a tree of Value by recursive descent: document reads one value and insists
// that only blanks follow, and value picks a reader by the next character, which calls value again
// for nested items. The readers share one offset, at_, which is also the place an error reports.
// The text is only viewed and must outlive the parser, while the tree owns copies of its strings.
// The lookups of Value then work on the finished tree.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Value document() {
    Value v = value();
    skipBlanks();
    if (at_ != text_.size()) error("text after the value");
    return v;
  }

 private:
  [[noreturn]] void error(const std::string& what) const {
    throw std::runtime_error("json: " + what + " at offset " + std::to_string(at_));
  }

  // Gives NUL at the end of the text instead of throwing. In value this falls through to number,
  // which takes no character and reports the error.
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  char next() {
    if (at_ >= text_.size()) error("unexpected end");
    return text_[at_++];
  }
  void expect(char c) {
    if (next() != c) error(std::string("expected '") + c + "'");
  }
  void skipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }
  void literal(std::string_view word) {
    // A word cut off by the end of the text compares as shorter and is refused. What follows the
    // word is left to the caller: in "truex" the x fails as text after the value.
    if (text_.substr(at_, word.size()) != word) error("bad literal");
    at_ += word.size();
  }

  Value value() {
    skipBlanks();
    Value v;
    switch (peek()) {
      case '{': object(v); break;
      case '[': array(v); break;
      case '"':
        v.kind = Value::Kind::string;
        v.text = string();
        break;
      case 't':
        literal("true");
        v.kind = Value::Kind::boolean;
        v.boolean = true;
        break;
      case 'f':
        literal("false");
        v.kind = Value::Kind::boolean;
        break;
      case 'n': literal("null"); break;
      default: number(v);
    }
    return v;
  }

  void object(Value& v) {
    v.kind = Value::Kind::object;
    expect('{');
    skipBlanks();
    // An empty object may close only here. In the loop a comma must lead to another member, so
    // {"a":1,} fails when string() meets the brace.
    if (peek() == '}') return void(++at_);
    for (;;) {
      skipBlanks();
      std::string key = string();
      skipBlanks();
      expect(':');
      // Members stay in the order of the text and duplicates are kept; find returns the first of
      // them.
      v.members.emplace_back(std::move(key), value());
      skipBlanks();
      if (next() == '}') return;
      --at_;
      expect(',');
    }
  }

  void array(Value& v) {
    v.kind = Value::Kind::array;
    expect('[');
    skipBlanks();
    if (peek() == ']') return void(++at_);
    for (;;) {
      v.items.push_back(value());
      skipBlanks();
      if (next() == ']') return;
      // Steps back so that expect reads the same character again: in [1 2] the 2 is neither a
      // bracket nor a comma, and the error is raised there.
      --at_;
      expect(',');
    }
  }

  void number(Value& v) {
    v.kind = Value::Kind::number;
    const std::size_t start = at_;
    // Gathers characters without checking the number's grammar or converting it, so 1.50e3 keeps
    // its exact spelling and no digits are lost to rounding.
    while (at_ < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[at_]) != std::string_view::npos)
      ++at_;
    if (at_ == start) error("unexpected character");
    v.text = std::string(text_.substr(start, at_ - start));
  }

  unsigned hex4() {
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = next();
      // Makes room for the next digit: 20AC builds up as 0x2, 0x20, 0x20A, 0x20AC.
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<unsigned>(c - 'A' + 10);
      else
        error("bad \\u escape");
    }
    return code;
  }

  // The lead byte tells the length and each later byte carries six bits: 0x20AC takes the
  // three-byte branch and becomes E2 82 AC.
  static void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      const char c = next();
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      switch (const char e = next()) {
        case '"':
        case '\\':
        case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned code = hex4();
          // A code point above 0xFFFF is written as two escapes, so a high half must be followed
          // at once by a low one. D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          if (code >= 0xD800 && code < 0xDC00) {
            expect('\\');
            expect('u');
            const unsigned low = hex4();
            if (low < 0xDC00 || low >= 0xE000) error("bad surrogate pair");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, code);
          break;
        }
        default: error("bad escape");
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// The pointer leads into this Value's own members, so it lasts only as long as they do. A Value
// that is not an object has no members and gives null.
const Value* Value::find(std::string_view key) const {
  for (const auto& [name, value] : members)
    if (name == key) return &value;
  return nullptr;
}

const Value& Value::operator[](std::string_view key) const {
  if (const Value* v = find(key)) return *v;
  throw std::runtime_error("json: no member \"" + std::string(key) + "\"");
}

const std::string& Value::str() const {
  // Numbers use the same text field, so the kind is checked to keep 12 from passing for "12".
  if (kind != Kind::string) throw std::runtime_error("json: not a string");
  return text;
}

Value parse(std::string_view text) { return Parser(text).document(); }

}  // namespace qm::test::json
