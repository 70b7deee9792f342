// SPDX-License-Identifier: ISC
// Answers to a calling shell's completion request. Both read the process
// arguments as received (program path first, the completion marker last),
// not what the parser made of them.
#pragma once

#include <span>
#include <string>

#include "cli/cli.h"

namespace qm::cli {

struct CompletionRequest {
  std::span<const std::string> processArguments;
  bool zsh = false;  // command names as "name:usage"
};

std::string appCompletions(const App& app, const CompletionRequest& request);
std::string commandCompletions(const App& app, const Command& command,
                               const CompletionRequest& request);

}  // namespace qm::cli
