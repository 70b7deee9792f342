// SPDX-License-Identifier: ISC
// A small JSON reader for test data files (published test vectors).
// Malformed input throws std::runtime_error naming the offset.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::test::json {

struct Value {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::string text;  // a string's value, or a number as written
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  // The member of an object; throws when there is none.
  const Value& operator[](std::string_view key) const;
  // The member of an object, or null when there is none.
  const Value* find(std::string_view key) const;
  const std::string& str() const;
};

Value parse(std::string_view text);

}  // namespace qm::test::json
