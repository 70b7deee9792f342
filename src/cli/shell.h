// SPDX-License-Identifier: ISC
// The shell's interpreter over one App: setup, the top-level run, a command's
// run and the help action. Declared here so that its parts can live in files
// of their own; only the shell's files include it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/completion.h"

namespace qm::cli {

inline constexpr std::string_view kCompletionMarker = "--generate-bash-completion";
inline constexpr std::string_view kZshVariable = "_CLI_ZSH_AUTOCOMPLETE_HACK";
inline constexpr int kHelpTopicStatus = 3;

class Shell {
 public:
  Shell(App& app, const std::vector<std::string>& arguments, Io& io)
      : app_(app), arguments_(arguments), io_(io) {}
  Result<void> run();

  // The help command's action and the application's default action.
  static Result<void> helpAction(Context& context);

 private:
  void setUp();
  Result<void> runCommand(Command& command, std::span<const std::string> arguments,
                          const Context& parent);
  Context makeContext(Command* command, const Context* parent) const;
  CompletionRequest completionRequest() const;
  static Result<void> writeCommandHelp(Context& context, const std::string& topic);

  App& app_;
  const std::vector<std::string>& arguments_;
  Io& io_;
  bool completion_ = false;
};

// The built-in entries setup adds.
Flag helpFlag();
Flag versionFlag();
Command helpCommand();

}  // namespace qm::cli
