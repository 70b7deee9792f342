// Running the built program without the power to ignore file permissions.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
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

// Root (as in CI) reads and writes whatever the permissions say, so there the
// program runs as the unprivileged user nobody, from a copy in `dir` because
// the build tree may sit where nobody cannot reach. `dir` and options.cwd must
// be folders that nobody may enter; a TempDir is one.
inline Outcome runProgramUnprivileged(const std::vector<std::string>& args, const TempDir& dir,
                                      const RunOptions& options) {
  if (::geteuid() != 0) return runProgram(args, options);
  namespace fs = std::filesystem;
  const fs::path copy = dir / programName();
  if (!fs::exists(copy)) fs::copy_file(programPath(), copy);
  // Root may still write here; the user the program runs as may not.
  makeReadOnlyForEveryone(dir.path());
  std::vector<std::string> argv = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                   "--clear-groups"};
  if (const char* launcher = std::getenv("QUILLMAR_TEST_LAUNCHER"); launcher && *launcher) {
    std::istringstream words(launcher);
    for (std::string word; words >> word;) argv.push_back(word);
  }
  argv.push_back(copy.string());
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, options);
}

}  // namespace qm::test
