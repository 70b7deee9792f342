// SPDX-License-Identifier: ISC
#pragma once

#include "cli/cli.h"

namespace qm::app {

// The application description with its command table.
cli::App makeApplication();

// The four actions.
Result<void> generateKeyPair(cli::Context& context);
Result<void> signFile(cli::Context& context);
Result<void> signSwitcher(cli::Context& context);
Result<void> verifyFileSignature(cli::Context& context);

}  // namespace qm::app
