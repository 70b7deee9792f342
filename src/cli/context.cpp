// SPDX-License-Identifier: ISC
#include <algorithm>

#include "cli/cli.h"

namespace qm::cli {

namespace {

// Answers an action's flag lookups by walking from its own level outward through parent_. The
// first level that defines a name wins, so an inner flag hides an outer one. The returned pointers
// refer into that level's flags_ and last only while the vector is unchanged.
const FlagValue* findAtLevel(const std::vector<FlagValue>& flags, std::string_view name) {
  const auto found = std::ranges::find(flags, name, &FlagValue::name);
  return found == flags.end() ? nullptr : &*found;
}

}  // namespace

const FlagValue* Context::find(std::string_view name) const {
  for (const Context* level = this; level != nullptr; level = level->parent_) {
    if (const FlagValue* entry = findAtLevel(level->flags_, name)) return entry;
  }
  return nullptr;
}

std::string Context::text(std::string_view name) const {
  const FlagValue* entry = find(name);
  return entry ? entry->value : std::string();
}

bool Context::boolean(std::string_view name) const {
  const FlagValue* entry = find(name);
  // A text flag whose value is "true" still reads as false, as does an unknown name.
  return entry && entry->flag->kind == Flag::Kind::boolean && entry->value == "true";
}

bool Context::isSet(std::string_view name) const {
  for (const Context* level = this; level != nullptr; level = level->parent_) {
    const FlagValue* entry = findAtLevel(level->flags_, name);
    if (entry == nullptr) continue;
    // Entries sharing a Flag pointer are names of one flag, so giving any of them counts. The
    // answer is final here, even if an outer level set the same name.
    return std::ranges::any_of(level->flags_, [entry](const FlagValue& other) {
      return other.flag == entry->flag && other.set;
    });
  }
  return false;
}

std::string Context::firstArg() const { return args_.empty() ? std::string() : args_.front(); }

}  // namespace qm::cli
