// SPDX-License-Identifier: ISC
// Usage: state_probe STATE TIMESTAMP
// Records TIMESTAMP in the state file STATE as an accepted switch does (the
// lock, the old state read, the new one written), for the receiver core's
// fault tests to run under strace. Prints one line for the outcome on
// standard output, "accepted", "accepted, warning: TEXT" or "CODE: MESSAGE",
// and exits 0; nothing is printed before the state is written.
#include <cstdio>
#include <string>

#include "receiver/state_file.h"

namespace {

using namespace qm::receiver;

Outcome<Accepted> record(const std::string& path, std::int64_t timestamp) {
  auto lock = StateLock::acquire(path);
  if (!lock) return std::unexpected(lock.error());
  if (auto last = readState(path); !last) return std::unexpected(last.error());
  return writeState(path, timestamp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: state_probe STATE TIMESTAMP\n", stderr);
    return 2;
  }
  const auto outcome = record(argv[1], std::stoll(argv[2]));
  std::string line;
  if (!outcome)
    line = std::string(codeName(outcome.error().code)) + ": " + outcome.error().message;
  else if (outcome->warning)
    line = "accepted, warning: " + *outcome->warning;
  else
    line = "accepted";
  std::printf("%s\n", line.c_str());
  return 0;
}
