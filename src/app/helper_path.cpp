// SPDX-License-Identifier: ISC
// Where this program runs its token helper from: fixed when the program is
// built, never looked up from where the program happens to be. Each program
// compiles this file with its own QUILLMAR_HELPER_PATH (CMakeLists.txt).
#include "app/token_helper.h"

#ifndef QUILLMAR_HELPER_PATH
#error "QUILLMAR_HELPER_PATH: the token helper's absolute path, set by the build"
#endif

namespace qm::app {

const char* const tokenHelperPath = QUILLMAR_HELPER_PATH;

}  // namespace qm::app
