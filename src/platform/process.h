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

// A program file held open for running, found safe to run first: the file
// and every folder the path passes through, from / down and through each
// symbolic link on the way, belong to root or to this process's (effective)
// user and are writable by neither group nor others. Nobody else can then
// have put the file there, nor change it or any folder above it before it
// runs; and it runs from the descriptor held here, never by its path again.
class TrustedProgram {
 public:
  // `path` must be absolute. Failures: "run PATH: reason" when the file
  // cannot be reached or is not a regular file; "PATH is not safe to run:
  // WHERE is writable by others" ("by its group", "is owned by uid N, neither
  // root nor the running user"), naming the first place on the way that is
  // not safe, symbolic links resolved.
  static Result<TrustedProgram> open(const std::string& path);
  TrustedProgram(TrustedProgram&& other) noexcept;
  TrustedProgram& operator=(TrustedProgram&&) = delete;
  ~TrustedProgram();
  // An O_PATH descriptor of the file, close-on-exec.
  int descriptor() const { return fd_; }

 private:
  explicit TrustedProgram(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A running helper. It shares this process's environment and standard error
// (unless that is a terminal); its standard input and output are /dev/null,
// and it runs in a session of its own, without a controlling terminal, so
// that it can neither read the terminal nor change its settings. Its argument
// list is its path alone. Anything to tell it goes through the request pipe,
// which it reads from its descriptor 3, and it answers on its descriptor 4;
// no other descriptor of this process reaches it. While it runs, SIGINT,
// SIGTERM, SIGHUP, SIGQUIT and SIGALRM end this process as they would
// without it, once the helper is killed and reaped.
class HelperProcess {
 public:
  // Runs the program at `path` once TrustedProgram has found it safe to run
  // (its failures are this one's). Failure to start it: "run PATH: reason".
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
