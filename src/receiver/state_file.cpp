// SPDX-License-Identifier: ISC
#include "receiver/state_file.h"

#include <span>
#include <thread>

#include "receiver/switch_rule.h"

namespace qm::receiver {

namespace {

// One more byte than the longest valid content (18 digits and a line feed),
// so that a longer file shows.
constexpr std::size_t kStateReadLimit = 20;

constexpr char kTemporaryPrefix[] = ".switch-state.";

}  // namespace

Outcome<std::optional<std::int64_t>> readState(const std::string& path) {
  auto kind = platform::nameKind(path);
  if (!kind) return refuse(Code::state, kind.error().message);
  // A missing file is success with an empty optional, which makes freshnessRefusal skip its replay
  // check; every other problem here is refused, so a broken file never passes for a first run.
  if (*kind == platform::NameKind::missing) return std::optional<std::int64_t>();
  if (*kind != platform::NameKind::regular)
    return refuse(Code::state, "state file is not a regular file: " + path);
  // The name may have changed since its kind was checked, so the read itself must not follow a
  // link. Of an overlong file 20 bytes arrive: either the last is no line feed, or 19 characters
  // remain, one more than readTimestamp takes.
  auto content = platform::readFileStartNoFollow(path, kStateReadLimit);
  if (!content) return refuse(Code::state, content.error().message);
  const std::string_view text(*content);
  if (text.empty() || text.back() != '\n')
    return refuse(Code::state, "state file does not hold a time stamp: " + path);
  // readTimestamp refuses with Code::malformed, a verdict on the switch; Code::state replaces it
  // because the fault lies in the file. "1700000000\r\n" fails here, as the carriage return is no
  // digit.
  auto timestamp = readTimestamp(text.substr(0, text.size() - 1));
  if (!timestamp) return refuse(Code::state, "state file does not hold a time stamp: " + path);
  return std::optional<std::int64_t>(*timestamp);
}

std::string folderNotFlushed(const std::string& path) {
  return "state file saved, but its folder could not be flushed to disk: " + path;
}

// The range is not checked here: a time stamp outside 1 to 10^18 - 1 would be written, and the
// next readState would refuse the file, as it does "0\n".
Outcome<Accepted> writeState(const std::string& path, std::int64_t timestamp) {
  const std::string content = std::to_string(timestamp) + "\n";
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  auto written = platform::replaceFileDurably(path, bytes, kTemporaryPrefix);
  if (!written) return refuse(Code::state, written.error().message);
  // The state already holds the new time stamp: refusing now would let the
  // same switch be refused as replayed when sent again.
  if (written->folderNotFlushed) return Accepted{folderNotFlushed(path)};
  return Accepted{};
}

Outcome<StateLock> StateLock::acquire(const std::string& statePath,
                                      std::chrono::milliseconds wait) {
  // A separate file carries the lock because writeState renames a new file over the state, and a
  // lock on the old one would not cover its successor.
  const std::string lockPath = statePath + ".lock";
  auto file = platform::LockFile::open(lockPath);
  if (!file)
    return refuse(Code::state, "cannot open the state's lock file: " + file.error().message);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto locked = file->tryLock(lockPath);
    if (!locked) return refuse(Code::lock, "cannot lock the state file: " + locked.error().message);
    if (*locked) return StateLock(std::move(*file));
    // Tested after the attempt, so a wait of zero still tries once. The message counts whole
    // seconds: 1500 ms reads as 1.
    if (std::chrono::steady_clock::now() >= deadline)
      return refuse(
          Code::lock,
          "state file still in use after " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
              " seconds: " + statePath);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace qm::receiver
