// SPDX-License-Identifier: ISC
// The state's lock against the other locks a receiver in another language
// may hold on STATE_FILE.lock: flock(2), an open file description's record
// lock, and a classic POSIX record lock (what Java's FileChannel.lock takes).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "receiver/state_file.h"
#include "support/program.h"

#ifdef F_OFD_SETLK

namespace qm::receiver {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// The lock file opened on its own, as another receiver would open it.
class OtherOpen {
 public:
  explicit OtherOpen(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~OtherOpen() {
    if (fd_ >= 0) ::close(fd_);
  }
  OtherOpen(const OtherOpen&) = delete;
  OtherOpen& operator=(const OtherOpen&) = delete;
  int fd() const { return fd_; }

  // 0, or the error of a write lock on the whole file that never waits.
  int recordLock(int command, short type = F_WRLCK) const {
    struct flock whole{};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd_, command, &whole) == 0 ? 0 : errno;
  }
  int flockNow() const { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; }

 private:
  int fd_;
};

TEST(StateLockRecords, AHeldStateLockHoldsFlockAndAWholeFileRecordLock) {
  TempDir dir;
  const std::string state = (dir / "state").string();
  {
    auto held = StateLock::acquire(state);
    ASSERT_TRUE(held);
    OtherOpen other(state + ".lock");
    ASSERT_GE(other.fd(), 0);
    EXPECT_EQ(other.flockNow(), EWOULDBLOCK);
    EXPECT_EQ(other.recordLock(F_OFD_SETLK), EAGAIN);
    // A classic record lock conflicts with it even in this process.
    const int classic = other.recordLock(F_SETLK);
    EXPECT_TRUE(classic == EAGAIN || classic == EACCES) << classic;
  }
  // Both went with the holder.
  OtherOpen after(state + ".lock");
  EXPECT_EQ(after.flockNow(), 0);
  EXPECT_EQ(after.recordLock(F_OFD_SETLK), 0);
}

// Another receiver holding only the record lock, as Java does.
TEST(StateLockRecords, ARecordLockHeldElsewhereMakesItALockErrorAfterTheWait) {
  for (const int command : {F_OFD_SETLK, F_SETLK}) {
    SCOPED_TRACE(command == F_SETLK ? "classic record lock" : "open file description lock");
    TempDir dir;
    const std::string state = (dir / "state").string();
    OtherOpen other(state + ".lock");
    ASSERT_EQ(other.recordLock(command), 0);
    auto second = StateLock::acquire(state, 200ms);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, Code::lock);
    EXPECT_EQ(second.error().message, "state file still in use after 0 seconds: " + state);
  }
}

// A receiver that waits for the record lock gives flock back meanwhile: a
// receiver that takes flock alone (the shell, Node.js) is not held up by it,
// and it gets both once they are free.
TEST(StateLockRecords, WaitingForTheRecordLockLeavesFlockFree) {
  TempDir dir;
  const std::string state = (dir / "state").string();
  OtherOpen other(state + ".lock");
  ASSERT_EQ(other.recordLock(F_OFD_SETLK), 0);
  std::atomic<bool> started = false;
  std::optional<Outcome<StateLock>> waited;
  std::thread waiter([&] {
    started = true;
    waited.emplace(StateLock::acquire(state));
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);  // most likely in its wait by now
  // Blocks until the receiver gives flock back; had it kept flock, only its
  // giving up after the whole wait would free it.
  ASSERT_EQ(::flock(other.fd(), LOCK_EX), 0);
  ASSERT_EQ(other.recordLock(F_OFD_SETLK, F_UNLCK), 0);
  ASSERT_EQ(::flock(other.fd(), LOCK_UN), 0);
  waiter.join();
  ASSERT_TRUE(waited.has_value());
  EXPECT_TRUE(*waited) << waited->error().message;
}

}  // namespace
}  // namespace qm::receiver

#endif
