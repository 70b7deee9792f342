// SPDX-License-Identifier: ISC
#include "cli/parse.h"

#include <algorithm>
#include <array>

#include "cli/names.h"
#include "cli/quote.h"

namespace qm::cli {

namespace {

// Turns arguments into flag values, which two later passes check. Parsing starts from one entry
// per flag name holding its initial value, overwrites the entry whose name matches, and stops at
// the first argument that is no flag or at a failure, handing back what is left. Entries of one
// flag lie side by side, and both checks rely on that to treat them as one. Parsing sets only the
// name that was typed, so aliases must be reconciled before a value is read under another name.
std::optional<bool> parseBoolean(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  if (std::ranges::find(kTrue, text) != kTrue.end()) return true;
  if (std::ranges::find(kFalse, text) != kFalse.end()) return false;
  return std::nullopt;
}

// Each entry keeps a pointer into `flags`, so that list must not grow or move while the values are
// in use.
std::vector<FlagValue> initialValues(std::span<const Flag> flags) {
  std::vector<FlagValue> values;
  for (const Flag& flag : flags) {
    const std::string initial = flag.kind == Flag::Kind::boolean ? "false" : flag.defaultValue;
    for (std::string_view name : namesOf(flag))
      values.push_back({&flag, std::string(name), initial, false});
  }
  return values;
}

// The entries of `values` in runs that belong to one flag each.
template <class Values, class Visit>
Result<void> forEachFlag(Values& values, Visit visit) {
  for (std::size_t begin = 0; begin < values.size();) {
    std::size_t end = begin + 1;
    while (end < values.size() && values[end].flag == values[begin].flag) ++end;
    if (auto result = visit(std::span(values).subspan(begin, end - begin)); !result) return result;
    begin = end;
  }
  return {};
}

}  // namespace

ParsedFlags parseFlags(std::span<const Flag> flags, std::span<const std::string> arguments) {
  ParsedFlags parsed{initialValues(flags), {}, std::nullopt};
  std::size_t next = 0;
  const auto stop = [&](std::size_t firstPositional, std::optional<ParseFailure> failure) {
    parsed.positional.assign(arguments.begin() + static_cast<std::ptrdiff_t>(firstPositional),
                             arguments.end());
    parsed.failure = std::move(failure);
    return std::move(parsed);
  };
  while (next < arguments.size()) {
    const std::string& argument = arguments[next];
    // A lone "-" and an empty argument count as positional, and the first positional argument ends
    // flag parsing for good.
    if (argument.size() < 2 || argument[0] != '-') break;
    if (argument == "--") return stop(next + 1, std::nullopt);
    std::string_view body = argument;
    // Never empties `body`: the argument has at least two characters and "--" has already
    // returned, so front() below is valid.
    body.remove_prefix(argument[1] == '-' ? 2 : 1);
    if (body.front() == '-' || body.front() == '=') {
      return stop(next, ParseFailure{"bad flag syntax: " + argument, false});
    }
    std::string_view name = body;
    std::optional<std::string_view> attached;
    if (const std::size_t equals = body.find('='); equals != std::string_view::npos) {
      name = body.substr(0, equals);
      attached = body.substr(equals + 1);
    }
    // Counted as consumed before the name is looked up, so the failures below hand back only what
    // follows; `next` now also points at a possible value.
    ++next;
    const auto entry = std::ranges::find(parsed.values, name, &FlagValue::name);
    if (entry == parsed.values.end()) {
      return stop(next, ParseFailure{"flag provided but not defined: -" + std::string(name)});
    }
    if (entry->flag->kind == Flag::Kind::boolean) {
      // A boolean never takes the following argument: "-v false" sets v to true and leaves "false"
      // as the first positional.
      const std::optional<bool> value = attached ? parseBoolean(*attached) : true;
      if (!value) {
        return stop(next, ParseFailure{"invalid boolean value " + quote(*attached) + " for -" +
                                       std::string(name) + ": parse error"});
      }
      entry->value = *value ? "true" : "false";
    } else if (attached) {
      entry->value = *attached;
    } else if (next < arguments.size()) {
      // Taken even when it looks like a flag: "-k -v" gives k the value "-v".
      entry->value = arguments[next++];
    } else {
      return stop(next, ParseFailure{"flag needs an argument: -" + std::string(name)});
    }
    entry->set = true;
  }
  return stop(next, std::nullopt);
}

Result<void> reconcileAliases(std::vector<FlagValue>& values) {
  return forEachFlag(values, [](std::span<FlagValue> names) -> Result<void> {
    const FlagValue* given = nullptr;
    for (const FlagValue& entry : names) {
      if (!entry.set) continue;
      // With the names output and o both given, the later one is reported first: "o output".
      if (given)
        return fail("Cannot use two forms of the same flag: " + entry.name + " " + given->name);
      given = &entry;
    }
    if (given == nullptr) return {};
    const std::string value = given->value;
    for (FlagValue& entry : names) {
      entry.value = value;
      entry.set = true;
    }
    return {};
  });
}

Result<void> checkRequired(const std::vector<FlagValue>& values) {
  std::vector<std::string_view> missing;
  (void)forEachFlag(values, [&missing](std::span<const FlagValue> names) -> Result<void> {
    if (!names.front().flag->required) return {};
    if (std::ranges::any_of(names, &FlagValue::set)) return {};
    // Shown under its last long name.
    const auto longName = std::ranges::find_if(
        names.rbegin(), names.rend(), [](const FlagValue& entry) { return entry.name.size() > 1; });
    if (longName != names.rend()) missing.push_back(longName->name);
    return {};
  });
  if (missing.empty()) return {};
  std::string joined;
  for (std::string_view name : missing) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  // The list is quoted as a whole: with key and cert missing, the message reads Required flags
  // "key, cert" not set.
  return fail(std::string(missing.size() == 1 ? "Required flag " : "Required flags ") +
              quote(joined) + " not set");
}

}  // namespace qm::cli
