// SPDX-License-Identifier: ISC
#include "cli/completion.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "cli/names.h"
#include "cli/utf8.h"

namespace qm::cli {

namespace {

// The word before the marker; there is none unless a word sits between the
// program path and the marker.
std::optional<std::string_view> previousWord(const CompletionRequest& request) {
  const auto& arguments = request.processArguments;
  // Three arguments are the minimum: with {program, "--he", marker} the word is at index 1, while
  // with two the entry before the marker would be the program path itself.
  if (arguments.size() < 3) return std::nullopt;
  return arguments[arguments.size() - 2];
}

// Matches the typed word against every name of each flag and returns one dashed name per line, or
// empty text when nothing fits.
std::string flagSuggestions(const std::vector<Flag>& flags, std::string_view word,
                            const CompletionRequest& request) {
  std::string_view stem = word;
  // At most two dashes come off: "--he" and "-he" both leave "he", and a lone "-" leaves an empty
  // stem that any name starts with.
  if (stem.starts_with('-')) stem.remove_prefix(1);
  if (stem.starts_with('-')) stem.remove_prefix(1);
  const bool longOnly = word.starts_with("--");
  std::string lines;
  for (const Flag& flag : flags) {
    for (std::string_view rawName : namesOf(flag)) {
      const std::string_view name = trimSpace(rawName);
      // After two dashes a one-letter name cannot fit, since it is offered with a single dash.
      if (longOnly && name.size() <= 1) continue;
      // A name equal to the stem is already typed in full, so offering it would add nothing.
      if (!name.starts_with(stem) || name == stem) continue;
      const std::string dashed = (name.size() == 1 ? "-" : "--") + std::string(name);
      // Skips a name already present as a whole argument; the flag's other names are still
      // offered.
      if (std::ranges::find(request.processArguments, dashed) != request.processArguments.end())
        continue;
      lines += dashed + "\n";
    }
  }
  return lines;
}

std::string commandNames(const std::vector<Command>& commands, const CompletionRequest& request) {
  std::string lines;
  for (const Command& command : commands) {
    for (std::string_view name : namesOf(command)) {
      lines += name;
      if (request.zsh) lines += ":" + command.usage;
      lines += "\n";
    }
  }
  return lines;
}

}  // namespace

std::string appCompletions(const App& app, const CompletionRequest& request) {
  const auto word = previousWord(request);
  // Only a dashed word switches to flags. A plain word does not filter the list: all command names
  // are returned, as when there is no word.
  if (word && word->starts_with('-')) return flagSuggestions(app.flags, *word, request);
  return commandNames(app.commands, request);
}

std::string commandCompletions(const App& app, const Command& command,
                               const CompletionRequest& request) {
  const auto word = previousWord(request);
  // Commands have no subcommands to list.
  if (!word || !word->starts_with('-')) return "";
  return flagSuggestions(app.flags, *word, request) +
         flagSuggestions(command.flags, *word, request);
}

}  // namespace qm::cli
