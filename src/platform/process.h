// SPDX-License-Identifier: ISC
// A helper program of our own, run beside this one, and the two pipes between
// them: requests go to the helper, answers come back. POSIX only: on Windows
// the program does the helper's work itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace qm::platform {

// The path of this program's own file, symbolic links resolved; never looked
// up through PATH. Failure: "find this program's own path: reason".
Result<std::string> ownProgramPath();

// A running helper. It shares this process's environment and standard error
// (unless that is a terminal); its standard input and output are /dev/null,
// and it runs in a session of its own, without a controlling terminal, so
// that it can neither read the terminal nor change its settings. Its argument
// list is its path alone. Anything to tell it goes through the request pipe,
// which it reads from its descriptor 3, and it answers on its descriptor 4.
// While it runs, SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGALRM end this
// process as they would without it, once the helper is killed and reaped.
class HelperProcess {
 public:
  // Failure: "run PATH: reason" (a missing or unrunnable file included).
  static Result<HelperProcess> start(const std::string& path);
  HelperProcess(HelperProcess&& other) noexcept;
  HelperProcess& operator=(HelperProcess&&) = delete;
  // Closes both pipes and waits for the helper to end.
  ~HelperProcess();

  // Every byte, or false when the helper no longer reads.
  bool send(std::span<const std::uint8_t> bytes);
  // Fills the whole buffer, or false when the answers end first.
  bool receive(std::span<std::uint8_t> buffer);
  // Closes the pipes and waits: "" when the helper exited with status 0,
  // else how it ended ("exit status 3", "signal 9").
  std::string finish();

 private:
  HelperProcess(int pid, int requests, int answers)
      : pid_(pid), requests_(requests), answers_(answers) {}
  int pid_ = -1;
  int requests_ = -1;
  int answers_ = -1;
};

// The helper's side of the pipes.
namespace parent {
// Fills the whole buffer; false at the end of the requests or on a failure.
bool receive(std::span<std::uint8_t> buffer);
// Every byte, or false when the program no longer reads.
bool send(std::span<const std::uint8_t> bytes);
}  // namespace parent

}  // namespace qm::platform
