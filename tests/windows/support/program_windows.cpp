// SPDX-License-Identifier: ISC
// The test support for test programs that run on Windows (under Wine here).
// They test code in-process; the built program itself is run from Linux
// against quillmar.exe.
#include "support/program.h"

namespace qm::test {

// Starting processes is left out: the outcome is that of a command that cannot
// be found, as on Linux, so tests that need a peer skip themselves.
Outcome runCommand(const std::vector<std::string>& argv, const RunOptions&) {
  return Outcome{
      "", "Windows test programs start no commands: " + (argv.empty() ? "" : argv[0]) + "\n", 127};
}

Outcome runProgram(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{programPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, options);
}

}  // namespace qm::test
