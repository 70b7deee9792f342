// SPDX-License-Identifier: ISC
// Which module file a URI names.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "token/uri.h"

namespace qm::token {

// module-path as given; module-name through p11-kit's module registrations
// (NAME.module's "module:" line) or p11-kit's module folder; neither, p11-kit's
// proxy module, which serves every module the system registered. Windows has
// no p11-kit: there module-path is the only way.
Result<std::string> modulePathFor(const Pkcs11Uri& uri);

// Where p11-kit keeps what modulePathFor looks in; a test gives folders of
// its own.
struct ModuleFolders {
  // Folders of NAME.module registrations, the one that wins first.
  std::vector<std::string> configs;
  // Where a registration's relative "module:" and a bare NAME.so are.
  std::string modules;
  std::string proxy;
};
const ModuleFolders& systemModuleFolders();
Result<std::string> modulePathFor(const Pkcs11Uri& uri, const ModuleFolders& folders);

}  // namespace qm::token
