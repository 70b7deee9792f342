// Placeholders until the key and signing actions land.
#include "app/application.h"

namespace qm::app {

Result<void> generateKeyPair(cli::Context&) { return fail("generate: not built yet"); }
Result<void> signFile(cli::Context&) { return fail("sign: not built yet"); }
Result<void> signSwitcher(cli::Context&) { return fail("sign-switcher: not built yet"); }
Result<void> verifyFileSignature(cli::Context&) { return fail("verify: not built yet"); }

}  // namespace qm::app
