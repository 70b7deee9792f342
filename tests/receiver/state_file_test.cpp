// SPDX-License-Identifier: ISC
// The state file and its lock: what is refused at the state path, what a
// write leaves behind, and a lock held by another holder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "receiver/state_file.h"
#include "support/program.h"

namespace qm::receiver {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(StateFile, NamesThatAreNoRegularFileAreStateErrors) {
  TempDir dir;
  writeFile(dir / "target", "1797525640\n");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (const char* name : {"link", "dangling", "folder", "pipe"}) {
    auto read = readState((dir / name).string());
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().code, Code::state) << name;
    // Not the open's or the read's failure: the name is judged before either.
    EXPECT_EQ(read.error().message, "state file is not a regular file: " + (dir / name).string());
  }
  auto missing = readState((dir / "missing").string());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto target = readState((dir / "target").string());
  ASSERT_TRUE(target);
  EXPECT_EQ(**target, 1797525640);
}

TEST(StateFile, AWriteReplacesTheFileWholeWithOwnerOnlyAccess) {
  TempDir dir;
  const std::string path = (dir / "state").string();
  writeFile(path, "5\n");
  auto written = writeState(path, 1797525650);
  ASSERT_TRUE(written);
  EXPECT_FALSE(written->warning);
  EXPECT_EQ(readFile(path), "1797525650\n");
  struct stat status{};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(StateFile, AFailedWriteLeavesTheOldStateAndNoTemporaryFile) {
  TempDir dir;
  const std::string path = (dir / "state").string();
  writeFile(path, "5\n");
  // A folder at the name: the rename over it fails after the temporary file is written.
  fs::remove(path);
  fs::create_directory(path);
  writeFile(fs::path(path) / "inside", "");
  auto written = writeState(path, 6);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, Code::state);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().rfind(".switch-state.", 0), std::string::npos);
}

TEST(StateLock, AnotherHolderMakesItALockErrorAfterTheWaitAndTheLockFileStays) {
  TempDir dir;
  const std::string path = (dir / "state").string();
  auto first = StateLock::acquire(path);
  ASSERT_TRUE(first);
  auto second = StateLock::acquire(path, std::chrono::milliseconds(200));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, Code::lock);
  first = std::unexpected(Refusal{Code::lock, ""});  // releases the first lock
  EXPECT_TRUE(StateLock::acquire(path, std::chrono::milliseconds(200)));
  EXPECT_TRUE(fs::exists(path + ".lock"));
}

TEST(StateLock, ALinkAtTheLockFileIsNotFollowed) {
  TempDir dir;
  const std::string path = (dir / "state").string();
  fs::create_symlink(dir / "elsewhere", path + ".lock");
  auto lock = StateLock::acquire(path);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().code, Code::state);
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace qm::receiver
