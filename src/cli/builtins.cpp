// SPDX-License-Identifier: ISC
#include "cli/shell.h"

namespace qm::cli {

namespace {

// Builds the built-in help and version flags and the help command as plain data; each call returns
// a fresh value, so a caller can change its copy freely, and fields not assigned here keep their
// default initializers.
Flag booleanFlag(const char* name, const char* alias, const char* usage) {
  Flag flag;
  flag.kind = Flag::Kind::boolean;
  flag.name = name;
  flag.aliases = {alias};
  flag.usage = usage;
  return flag;
}

}  // namespace

Flag helpFlag() { return booleanFlag("help", "h", "show help"); }

Flag versionFlag() { return booleanFlag("version", "v", "print the version"); }

Command helpCommand() {
  Command command;
  command.name = "help";
  command.aliases = {"h"};
  command.usage = "Shows a list of commands or help for one command";
  command.argsUsage = "[command]";
  command.action = &Shell::helpAction;
  return command;
}

}  // namespace qm::cli
