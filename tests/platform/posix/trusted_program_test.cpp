// SPDX-License-Identifier: ISC
// The check before the token helper runs: the walk from / follows links and
// "..", and refuses a file or any folder on its way that someone other than
// root or the running user could change, naming that place. The scratch
// folder is made in the build tree (as the dev build's helper sits there),
// since the temporary folder is writable by everyone.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/process.h"
#include "support/program.h"
#include "support/unprivileged_user.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

class TrustedProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::string(QUILLMAR_TEST_SAFE_PLACE) + "/trusted-program-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "bin");
    test::writeFile(root / "bin/helper", "#!/bin/sh\n");
    fs::permissions(root / "bin/helper", fs::perms(0755));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string at(const std::string& name) const { return (root / name).string(); }
  fs::path root;
};

// The same file, not merely one of the same name.
bool sameFile(int fd, const fs::path& path) {
  struct stat held{}, named{};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}

TEST_F(TrustedProgramTest, FollowsLinksAndDotDotToTheFile) {
  fs::create_directories(root / "deep/inner");
  test::writeFile(root / "deep/helper", "deep");
  fs::create_symlink(root / "deep/inner", root / "absolute");
  fs::create_symlink("bin/helper", root / "relative");
  fs::create_symlink("relative", root / "chain");
  struct Case {
    std::string path;
    fs::path file;
  };
  for (const Case& c :
       {Case{at("bin/helper"), root / "bin/helper"},
        Case{at("bin/../bin/./helper"), root / "bin/helper"},
        Case{at("relative"), root / "bin/helper"}, Case{at("chain"), root / "bin/helper"},
        // ".." after a link goes up from where the link led.
        Case{at("absolute/../helper"), root / "deep/helper"}}) {
    auto program = TrustedProgram::open(c.path);
    ASSERT_TRUE(program) << c.path << ": " << program.error().message;
    EXPECT_TRUE(sameFile(program->descriptor(), c.file)) << c.path;
  }
}

TEST_F(TrustedProgramTest, UnsafePlacesAreNamed) {
  // Each case in a folder of its own, laid out as the scratch folder is.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string path;   // given to open, below the case's folder
    std::string where;  // the place named, below the case's folder
    const char* why;
  };
  const auto mode = [](const std::string& name, int bits) {
    return [name, bits](const fs::path& base) { fs::permissions(base / name, fs::perms(bits)); };
  };
  const Case cases[] = {
      {"a folder writable by others", mode("bin", 0777), "bin/helper", "bin",
       "is writable by others"},
      {"a sticky folder writable by others", mode("bin", 01777), "bin/helper", "bin",
       "is writable by others"},
      {"a folder above writable by its group", mode(".", 0770), "bin/helper", ".",
       "is writable by its group"},
      {"the file writable by its group", mode("bin/helper", 0775), "bin/helper", "bin/helper",
       "is writable by its group"},
      {"the file writable by others", mode("bin/helper", 0757), "bin/helper", "bin/helper",
       "is writable by others"},
      {"a folder a link leads through",
       [](const fs::path& base) {
         fs::create_directories(base / "open/bin");
         fs::permissions(base / "open", fs::perms(0777));
         test::writeFile(base / "open/bin/helper", "x");
         fs::create_symlink("open/bin/helper", base / "link");
       },
       "link", "open", "is writable by others"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = root / std::to_string(++n);
    fs::create_directories(base / "bin");
    test::writeFile(base / "bin/helper", "#!/bin/sh\n");
    c.make(base);
    const std::string path = (base / c.path).string();
    auto program = TrustedProgram::open(path);
    ASSERT_FALSE(program);
    const std::string where =
        c.where == std::string(".") ? base.string() : (base / c.where).string();
    EXPECT_EQ(program.error().message, path + " is not safe to run: " + where + " " + c.why);
  }
}

TEST_F(TrustedProgramTest, AnotherUsersFileOrFolderIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const test::UserIds nobody = test::unprivilegedUser();
  const std::string owned =
      " is owned by uid " + std::to_string(nobody.uid) + ", neither root nor the running user";
  for (const std::string& place : {at("bin/helper"), at("bin")}) {
    ASSERT_EQ(::chown(place.c_str(), nobody.uid, static_cast<gid_t>(-1)), 0);
    auto program = TrustedProgram::open(at("bin/helper"));
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error().message, at("bin/helper") + " is not safe to run: " + place + owned);
    ASSERT_EQ(::chown(place.c_str(), 0, static_cast<gid_t>(-1)), 0);
  }
}

TEST_F(TrustedProgramTest, WhatCannotBeRunSaysWhy) {
  test::writeFile(root / "file", "x");
  fs::create_symlink("loop", root / "loop");
  const std::pair<std::string, std::string> cases[] = {
      {"bin/helper", "run bin/helper: not an absolute path"},
      {at("bin/missing"), "run " + at("bin/missing") + ": no such file or directory"},
      {at("bin"), "run " + at("bin") + ": is a directory"},
      {at("file/helper"), "run " + at("file/helper") + ": not a directory"},
      {at("loop"), "run " + at("loop") + ": too many levels of symbolic links"},
  };
  for (const auto& [path, message] : cases) {
    auto program = TrustedProgram::open(path);
    ASSERT_FALSE(program) << path;
    EXPECT_EQ(program.error().message, message);
  }
}

}  // namespace
}  // namespace qm::platform
