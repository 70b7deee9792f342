// SPDX-License-Identifier: ISC
// The POSIX side of key files: owner-only whatever the umask, a dangling link
// is never written through, and a write failure leaves no file under the name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/program.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Every name in the folder, hidden ones included.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kKey =
    "-----BEGIN EC PRIVATE KEY-----\n" + std::string(180, 'k') + "\n-----END EC PRIVATE KEY-----\n";

TEST(PreparedFile, TakesItsNameOnlyWhenPublishedWithOwnerOnlyAccess) {
  TempDir dir;
  const std::string name = (dir / "private.pem").string();
  const mode_t previous = ::umask(0);
  auto prepared = PreparedFile::prepare(name, bytesOf(kKey));
  ::umask(previous);
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_TRUE(entries(dir.path()).empty());
  ASSERT_TRUE(prepared->publish());
  EXPECT_EQ(readFile(name), kKey);
  struct stat st{};
  ASSERT_EQ(::lstat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"private.pem"});
}

TEST(PreparedFile, PublishingNeverReplacesNorFollowsALink) {
  TempDir dir;
  writeFile(dir / "file.pem", "old key");
  fs::create_symlink("nowhere.pem", dir / "dangling.pem");
  fs::create_directory(dir / "folder.pem");
  for (const std::string taken : {"file.pem", "dangling.pem", "folder.pem"}) {
    const std::string name = (dir / taken).string();
    auto prepared = PreparedFile::prepare(name, bytesOf(kKey));
    ASSERT_TRUE(prepared) << prepared.error().message;
    const auto published = prepared->publish();
    ASSERT_FALSE(published) << taken;
    EXPECT_EQ(published.error().message, "create " + name + ": file exists");
  }
  EXPECT_EQ(readFile(dir / "file.pem"), "old key");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "nowhere.pem")));
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{"dangling.pem", "file.pem", "folder.pem"}));
}

// In a child process: the file size limit there must not touch the test's own
// output. Exits 0 when the write failed as it should.
void writeBeyondTheFileSizeLimit(const std::string& name) {
  (void)::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{100, 100};
  if (::setrlimit(RLIMIT_FSIZE, &small) != 0) std::_Exit(2);
  auto prepared = PreparedFile::prepare(name, bytesOf(kKey));
  if (prepared) {
    std::cerr << "prepared beyond the limit";
    std::_Exit(3);
  }
  std::cerr << prepared.error().message;
  std::_Exit(0);
}

TEST(PreparedFile, AWriteFailureLeavesNoFileUnderTheName) {
  // Forked where it stands, so that the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  writeFile(dir / "public.pem", "old public");
  const std::string name = (dir / "private.pem").string();
  EXPECT_EXIT(
      writeBeyondTheFileSizeLimit(name), ::testing::ExitedWithCode(0),
      ::testing::Matcher<const std::string&>(::testing::Eq("write " + name + ": file too large")));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"public.pem"});
  EXPECT_EQ(readFile(dir / "public.pem"), "old public");
}

TEST(QueryName, SeesTheLinkWhereQueryPathFollowsIt) {
  TempDir dir;
  writeFile(dir / "file.pem", "x");
  fs::create_symlink("file.pem", dir / "link.pem");
  fs::create_symlink("nowhere.pem", dir / "dangling.pem");
  const struct {
    const char* name;
    PathStatus followed, itself;
  } cases[] = {
      {"file.pem", PathStatus::exists, PathStatus::exists},
      {"link.pem", PathStatus::exists, PathStatus::exists},
      {"dangling.pem", PathStatus::missing, PathStatus::exists},
      {"missing.pem", PathStatus::missing, PathStatus::missing},
      {"file.pem/below", PathStatus::missing, PathStatus::missing},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / c.name).string();
    EXPECT_EQ(queryPath(path), c.followed) << c.name;
    EXPECT_EQ(queryName(path), c.itself) << c.name;
  }
}

}  // namespace
}  // namespace qm::platform
