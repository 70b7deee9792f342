// SPDX-License-Identifier: ISC
// The state file: the last accepted time stamp, kept across restarts, read
// and replaced under an exclusive lock on STATE_FILE.lock next to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "receiver/outcome.h"

namespace qm::receiver {

// How long a receiver waits while another one holds the state.
inline constexpr std::chrono::seconds kLockWait{10};

// The last accepted time stamp, or nothing before the first switch. The file
// holds exactly the decimal time stamp without a leading zero and one line
// feed; anything else, or a name that is no regular file (a link, a folder,
// a pipe), is Code::state.
Outcome<std::optional<std::int64_t>> readState(const std::string& path);

// Replaces the state file whole (see platform::replaceFileDurably), or leaves
// it as it was with Code::state. Once the new state is renamed into place the
// write is done: a folder that cannot be flushed afterwards gives the warning
// folderNotFlushed(path), not a refusal. Every later record kept this way
// (a keyring folder, a shared store) follows the same rule.
Outcome<Accepted> writeState(const std::string& path, std::int64_t timestamp);

// The warning of a state renamed into place whose folder could not be
// flushed; the same line in every language's receiver.
std::string folderNotFlushed(const std::string& path);

// Holds the lock on STATE_FILE.lock from construction until it goes away.
class StateLock {
 public:
  // Code::state when the lock file cannot be opened, Code::lock when another
  // holder kept it for `wait` or the lock itself fails.
  static Outcome<StateLock> acquire(const std::string& statePath,
                                    std::chrono::milliseconds wait = kLockWait);

 private:
  explicit StateLock(platform::LockFile file) : file_(std::move(file)) {}
  platform::LockFile file_;
};

}  // namespace qm::receiver
