// SPDX-License-Identifier: ISC
#include "app/path_exist.h"

#include "platform/platform.h"

namespace qm::app {

// signFile leaves an unreadable file for its later digest step to report.
bool pathExist(const std::string& path) {
  return platform::queryPath(path) != platform::PathStatus::missing;
}

}  // namespace qm::app
