// SPDX-License-Identifier: ISC
#pragma once

#include <string>

namespace qm::app {

// False only when the system says nothing exists at the path; a status query
// refused for any other reason (access denied, an invalid name) counts as present.
bool pathExist(const std::string& path);

}  // namespace qm::app
