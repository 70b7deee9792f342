// SPDX-License-Identifier: ISC
// Running the built program without the power to ignore file permissions.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program.h"

namespace qm::test {

// Lets everyone in and nobody write, the owner included.
inline void makeReadOnlyForEveryone(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
}

// Whether file permissions bind the program under test: they do unless the
// tests run as root (as in CI) with a launcher such as Wine in front, which
// cannot be started as another user with root's prefix.
inline bool permissionsBindTheProgram() {
  const char* launcher = std::getenv("QUILLMAR_TEST_LAUNCHER");
  return ::geteuid() != 0 || launcher == nullptr || *launcher == '\0';
}

// Root reads and writes whatever the permissions say, so there the program
// runs as the unprivileged user nobody, from a copy in `dir` because the build
// tree may sit where nobody cannot reach. `dir` and options.cwd must be
// folders that nobody may enter; a TempDir is one.
inline Outcome runProgramUnprivileged(const std::vector<std::string>& args, const TempDir& dir,
                                      const RunOptions& options) {
  if (::geteuid() != 0) return runProgram(args, options);
  namespace fs = std::filesystem;
  const fs::path copy = dir / programName();
  if (!fs::exists(copy)) fs::copy_file(programPath(), copy);
  // Root may still write here; the user the program runs as may not.
  makeReadOnlyForEveryone(dir.path());
  std::vector<std::string> argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                   copy.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, options);
}

}  // namespace qm::test
