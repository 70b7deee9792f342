// SPDX-License-Identifier: ISC
#include "cli/help.h"

#include "cli/align.h"
#include "cli/names.h"
#include "cli/quote.h"
#include "cli/utf8.h"

namespace qm::cli {

namespace {

// Renders the help screens and the version line from the application description and returns them
// as text, leaving output to the caller. The list helpers and flagLine put a TAB between names and
// usage, and each screen is passed through alignColumns once it is complete. Text taken from
// flagLine directly therefore still holds its TAB.
constexpr std::string_view kIndent = "   ";

struct UsageParts {
  std::string placeholder;  // empty for a flag that takes no value
  std::string usage;
};

// A word in back quotes inside the usage text names the flag's value.
UsageParts splitPlaceholder(const Flag& flag) {
  // These values stand when the usage has no complete pair of back quotes; a single stray quote
  // stays in the text.
  UsageParts parts{flag.kind == Flag::Kind::text ? "value" : "", flag.usage};
  const std::size_t open = flag.usage.find('`');
  if (open == std::string::npos) return parts;
  const std::size_t close = flag.usage.find('`', open + 1);
  if (close == std::string::npos) return parts;
  // A boolean flag keeps its empty placeholder, but its quotes are still removed from the usage
  // below.
  if (flag.kind == Flag::Kind::text)
    parts.placeholder = flag.usage.substr(open + 1, close - open - 1);
  // Only the first pair is dropped: "write to `FILE` now" gives the placeholder FILE and the usage
  // "write to FILE now".
  parts.usage = flag.usage.substr(0, open) + flag.usage.substr(open + 1, close - open - 1) +
                flag.usage.substr(close + 1);
  return parts;
}

std::string defaultSuffix(const Flag& flag) {
  // Boolean flags ignore defaultValue, since they start as false whatever it holds.
  if (flag.kind == Flag::Kind::boolean) return " (default: false)";
  if (flag.defaultValue.empty()) return "";
  return " (default: " + quote(flag.defaultValue) + ")";
}

std::string argumentsUsage(const Command& command) {
  return command.argsUsage.empty() ? "[arguments...]" : command.argsUsage;
}

std::string commandList(const App& app) {
  std::string list;
  for (const Command& command : app.commands) {
    list += kIndent;
    const auto names = namesOf(command);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) list += ", ";
      list += names[i];
    }
    list += "\t" + command.usage + "\n";
  }
  return list;
}

std::string flagList(const std::vector<Flag>& flags) {
  std::string list;
  for (const Flag& flag : flags) list += std::string(kIndent) + flagLine(flag) + "\n";
  return list;
}

// The OPTIONS block of a command screen ends with a line of the indent alone.
std::string optionsBlock(const std::vector<Flag>& flags) {
  return "\nOPTIONS:\n" + flagList(flags) + std::string(kIndent) + "\n";
}

}  // namespace

// The placeholder is repeated after each name: a text flag with names "output" and "o", in that
// order, and placeholder FILE starts "--output FILE, -o FILE", followed by the TAB.
std::string flagLine(const Flag& flag) {
  const UsageParts parts = splitPlaceholder(flag);
  std::string line;
  const auto names = namesOf(flag);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].empty()) {
      line += names[i].size() == 1 ? "-" : "--";
      line += names[i];
      if (!parts.placeholder.empty()) line += " " + parts.placeholder;
    }
    if (i + 1 < names.size()) line += ", ";
  }
  line += "\t";
  // The suffix opens with a space, so trimming happens after joining; otherwise an empty usage
  // would leave that space at the front of the cell.
  line += trimSpace(parts.usage + defaultSuffix(flag));
  return line;
}

std::string appHelpScreen(const App& app) {
  std::string screen = "NAME:\n" + std::string(kIndent) + app.name;
  if (!app.usage.empty()) screen += " - " + app.usage;
  screen += "\n\nUSAGE:\n" + std::string(kIndent) + app.helpName + " ";
  if (!app.flags.empty()) screen += "[global options]";
  if (!app.commands.empty()) screen += " command [command options]";
  screen += " [arguments...]\n";
  if (!app.version.empty()) screen += "\nVERSION:\n" + std::string(kIndent) + app.version + "\n";
  if (!app.commands.empty()) screen += "\nCOMMANDS:\n" + commandList(app);
  if (!app.flags.empty()) screen += "\nGLOBAL OPTIONS:\n" + flagList(app.flags);
  // Aligning the whole screen still sizes commands and options separately, because the blank line
  // and heading between them hold no TAB and end the column block.
  return alignColumns(screen);
}

std::string commandHelpScreen(const Command& command) {
  std::string screen =
      "NAME:\n" + std::string(kIndent) + command.helpName + " - " + command.usage + "\n";
  screen += "\nUSAGE:\n" + std::string(kIndent) + command.helpName;
  if (!command.flags.empty()) screen += " [command options]";
  screen += " " + argumentsUsage(command) + "\n";
  // The closing indent-only line has no TAB, so it takes no part in the column widths.
  if (!command.flags.empty()) screen += optionsBlock(command.flags);
  return alignColumns(screen);
}

// Differs from appHelpScreen in heading the screen with helpName, leaving out the version, and
// printing the COMMANDS heading even when the list is empty.
std::string shortAppScreen(const App& app) {
  std::string screen = "NAME:\n" + std::string(kIndent) + app.helpName + " - " + app.usage + "\n";
  screen += "\nUSAGE:\n" + std::string(kIndent) + app.helpName + " command";
  if (!app.flags.empty()) screen += " [command options]";
  screen += " [arguments...]\n";
  screen += "\nCOMMANDS:\n" + commandList(app);
  if (!app.flags.empty()) screen += optionsBlock(app.flags);
  return alignColumns(screen);
}

std::string versionLine(const App& app) { return app.name + " version " + app.version + "\n"; }

}  // namespace qm::cli
