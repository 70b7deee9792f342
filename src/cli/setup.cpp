// SPDX-License-Identifier: ISC
#include "cli/help_name.h"
#include "cli/names.h"
#include "cli/shell.h"

namespace qm::cli {

// Completes the description before any argument is looked at. Running it
// again on the same App changes nothing more.
void Shell::setUp() {
  // With no arguments at all there is no program path to name the program by.
  app_.helpName = arguments_.empty() ? std::string() : helpNameOf(arguments_.front());
  if (app_.action == nullptr) app_.action = &Shell::helpAction;
  if (findNamed(app_.commands, "help") == nullptr) {
    app_.commands.push_back(helpCommand());
    if (findNamed(app_.flags, "help") == nullptr) app_.flags.push_back(helpFlag());
  }
  if (!app_.version.empty() && findNamed(app_.flags, "version") == nullptr)
    app_.flags.push_back(versionFlag());
  for (Command& command : app_.commands) command.helpName = app_.helpName + " " + command.name;
}

}  // namespace qm::cli
