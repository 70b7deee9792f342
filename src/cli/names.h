// SPDX-License-Identifier: ISC
// Commands and flags are known by a primary name and their aliases, in that
// order wherever names are listed, looked up or suggested.
#pragma once

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

namespace qm::cli {

template <class Entry>
std::vector<std::string_view> namesOf(const Entry& entry) {
  std::vector<std::string_view> names{entry.name};
  names.insert(names.end(), entry.aliases.begin(), entry.aliases.end());
  return names;
}

template <class Entry>
bool isNamed(const Entry& entry, std::string_view name) {
  for (std::string_view candidate : namesOf(entry)) {
    if (candidate == name) return true;
  }
  return false;
}

// The first entry, in order, that is known by `name`; null when none is.
template <class Entries>
auto findNamed(Entries& entries, std::string_view name) -> decltype(&*std::ranges::begin(entries)) {
  const auto found =
      std::ranges::find_if(entries, [name](const auto& entry) { return isNamed(entry, name); });
  return found == std::ranges::end(entries) ? nullptr : &*found;
}

}  // namespace qm::cli
