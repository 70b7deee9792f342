// SPDX-License-Identifier: ISC
#include "cli/shell.h"

#include "cli/help.h"
#include "cli/names.h"
#include "cli/parse.h"

namespace qm::cli {

Result<void> run(App& app, const std::vector<std::string>& arguments, Io& io) {
  return Shell(app, arguments, io).run();
}

Context Shell::makeContext(Command* command, const Context* parent) const {
  Context context;
  context.app_ = &app_;
  context.command_ = command;
  context.completion_ = completion_;
  context.parent_ = parent;
  context.io_ = &io_;
  return context;
}

CompletionRequest Shell::completionRequest() const {
  const auto zsh = io_.environment ? io_.environment(kZshVariable.data()) : std::nullopt;
  return {arguments_, zsh == "1"};
}

// The steps run in a fixed order and the first that has an answer ends the
// run; in particular reconciliation of the global flags is reported even in
// completion mode, and the help flag wins over the version flag.
Result<void> Shell::run() {
  setUp();
  std::span<const std::string> words(arguments_);
  if (!words.empty()) words = words.subspan(1);
  completion_ = app_.enableCompletion && !words.empty() && words.back() == kCompletionMarker;
  if (completion_) words = words.first(words.size() - 1);

  ParsedFlags parsed = parseFlags(app_.flags, words);
  Context top = makeContext(nullptr, nullptr);
  top.flags_ = std::move(parsed.values);
  top.args_ = std::move(parsed.positional);

  if (auto reconciled = reconcileAliases(top.flags_); !reconciled) {
    io_.out += reconciled.error().message + "\n" + appHelpScreen(app_);
    return reconciled;
  }
  Command* command = top.args_.empty() ? nullptr : findNamed(app_.commands, top.args_.front());
  if (completion_ && command == nullptr) {
    io_.out += appCompletions(app_, completionRequest());
    return {};
  }
  if (parsed.failure && !completion_) {
    io_.out += "Incorrect Usage. " + parsed.failure->message + "\n\n" + appHelpScreen(app_);
    return fail(parsed.failure->message);
  }
  if (top.boolean("help")) {
    io_.out += appHelpScreen(app_);
    return {};
  }
  if (top.boolean("version")) {
    io_.out += versionLine(app_);
    return {};
  }
  if (auto required = checkRequired(top.flags_); !required) {
    io_.out += appHelpScreen(app_);
    return required;
  }
  if (command != nullptr) return runCommand(*command, std::span(top.args_).subspan(1), top);
  return app_.action(top);
}

Result<void> Shell::runCommand(Command& command, std::span<const std::string> arguments,
                               const Context& parent) {
  // Only a command that runs gets the help flag, so its screen shown from here
  // lists the flag while the help command's view of it does not.
  if (findNamed(command.flags, "help") == nullptr) command.flags.push_back(helpFlag());
  ParsedFlags parsed = parseFlags(command.flags, arguments);
  Context context = makeContext(&command, &parent);
  context.flags_ = std::move(parsed.values);
  context.args_ = std::move(parsed.positional);

  std::optional<std::string> failure;
  if (parsed.failure) {
    failure = parsed.failure->message;
  } else if (auto reconciled = reconcileAliases(context.flags_); !reconciled) {
    failure = reconciled.error().message;
  }
  if (completion_) {
    io_.out += commandCompletions(app_, command, completionRequest());
    return {};
  }
  if (failure) {
    io_.out += "Incorrect Usage: " + *failure + "\n\n" + commandHelpScreen(command);
    return fail(*failure);
  }
  if (context.boolean("help")) {
    io_.out += commandHelpScreen(command);
    return {};
  }
  if (auto required = checkRequired(context.flags_); !required) {
    io_.out += commandHelpScreen(command);
    return required;
  }
  if (command.action == nullptr) return {};
  return command.action(context);
}

}  // namespace qm::cli
