// SPDX-License-Identifier: ISC
#include "cli/help.h"
#include "cli/names.h"
#include "cli/shell.h"

namespace qm::cli {

// Answers help requests by appending a screen to the output: the application's without a topic,
// the short one for an empty topic, a command's for a known one. An unknown topic returns an error
// and prints nothing.
Result<void> Shell::helpAction(Context& context) {
  if (context.args_.empty()) {
    context.out() += appHelpScreen(*context.app_);
    return {};
  }
  // Words after the topic are ignored.
  return writeCommandHelp(context, context.args_.front());
}

Result<void> Shell::writeCommandHelp(Context& context, const std::string& topic) {
  if (topic.empty()) {
    context.out() += shortAppScreen(*context.app_);
    return {};
  }
  // Aliases match too, so either form of a command's name reaches its screen.
  if (const Command* command = findNamed(context.app_->commands, topic)) {
    context.out() += commandHelpScreen(*command);
    return {};
  }
  return exitWith("No help topic for '" + topic + "'", kHelpTopicStatus);
}

}  // namespace qm::cli
