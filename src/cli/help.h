// SPDX-License-Identifier: ISC
// What the shell prints on its own account: flag lines, help screens and the
// version line. Screens come out aligned and end with a line feed.
#pragma once

#include <string>

#include "cli/cli.h"

namespace qm::cli {

// "--key value, -k value", a TAB, then the usage text with its default.
std::string flagLine(const Flag& flag);

std::string appHelpScreen(const App& app);
// Lists the command's flags as they stand: with the help flag only once the
// command has run.
std::string commandHelpScreen(const Command& command);
// The help command's answer to an empty topic.
std::string shortAppScreen(const App& app);
std::string versionLine(const App& app);

}  // namespace qm::cli
