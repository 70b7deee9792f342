// SPDX-License-Identifier: ISC
// The file system calls where POSIX systems differ from Windows: status
// queries the system refuses, symbolic links, and renaming on systems
// without an atomic no-replace rename.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files_fixture.h"
#include "support/unprivileged_user.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

TEST_F(FilesTest, QueryPathFollowsSymbolicLinks) {
  writeFile(dir / "target.txt", "x");
  fs::create_symlink(dir / "target.txt", dir / "good-link");
  fs::create_symlink(dir / "gone.txt", dir / "dangling-link");
  fs::create_symlink(dir / "loop-b", dir / "loop-a");
  fs::create_symlink(dir / "loop-a", dir / "loop-b");
  EXPECT_EQ(queryPath(at("good-link")), PathStatus::exists);
  EXPECT_EQ(queryPath(at("dangling-link")), PathStatus::missing);
  // A loop says nothing about whether the file is there.
  EXPECT_EQ(queryPath(at("loop-a")), PathStatus::unknown);
}

TEST_F(FilesTest, AStatusQueryThatIsRefusedSaysNothingOfAbsence) {
  // Behind a folder nobody may search, a file may well be there.
  fs::create_directory(dir / "locked");
  writeFile(dir / "locked" / "private.pem", "key");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_write);
  const std::string behind = at("locked/private.pem");
  const std::string absent = at("locked/absent.pem");
  test::expectAsUnprivilegedUser([&]() -> std::string {
    if (queryPath(behind) != PathStatus::unknown) return "a file behind a locked folder is known";
    if (queryPath(absent) != PathStatus::unknown) return "an absent file behind it is known";
    return "";
  });
}

TEST_F(FilesTest, AFolderOpensButCannotBeRead) {
  fs::create_directory(dir / "folder");
  const auto whole = readWholeFile(at("folder"), 100);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message, "read " + at("folder") + ": is a directory");
}

// The system call behind the C library's unlink: architectures that never had
// unlink (arm64) have only unlinkat, which glibc's unlink calls there.
#ifdef SYS_unlink
constexpr long unlinkCall = SYS_unlink;
#else
constexpr long unlinkCall = SYS_unlinkat;
#endif

// Makes renameat2 fail with `error` in this process from now on, as on a
// kernel or file system that lacks it, and unlink with unlinkError if not 0.
bool withoutRenameat2(int error, int unlinkError = 0) {
  const auto fails = [](int e) -> sock_filter {
    return BPF_STMT(BPF_RET | BPF_K,
                    SECCOMP_RET_ERRNO | (static_cast<unsigned>(e) & SECCOMP_RET_DATA));
  };
  const sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
      fails(error),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unlinkCall, 0, 1),
      unlinkError != 0 ? fails(unlinkError) : allow,
      allow,
  };
  const sock_fprog filter = {static_cast<unsigned short>(std::size(program)), program};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

TEST_F(FilesTest, RenameNoReplaceKeepsItsPromiseWithoutRenameat2) {
  // ENOSYS: a kernel without the call; EINVAL: a file system without the flag.
  for (const int error : {ENOSYS, EINVAL}) {
    SCOPED_TRACE(error == ENOSYS ? "ENOSYS" : "EINVAL");
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    EXPECT_EXIT(
        {
          if (!withoutRenameat2(error)) {
            std::fputs("cannot install the seccomp filter\n", stderr);
            std::_Exit(2);
          }
          checkRenameNoReplace(false);
          std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(FilesTest, AMoveThatLinkedButCouldNotUnlinkSaysSo) {
  writeFile(dir / "private.pem", "old");
  EXPECT_EXIT(
      {
        if (!withoutRenameat2(EINVAL, EACCES)) {
          std::fputs("cannot install the seccomp filter\n", stderr);
          std::_Exit(2);
        }
        const auto moved = renameNoReplace(at("private.pem"), at("private.old.1.pem"));
        if (moved) std::_Exit(3);
        std::fputs(moved.error().message.c_str(), stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      ::testing::Matcher<const std::string&>(
          ::testing::Eq("remove " + at("private.pem") + ": permission denied")));
  // The file is under both names; neither lost.
  EXPECT_EQ(test::readFile(dir / "private.pem"), "old");
  EXPECT_EQ(test::readFile(dir / "private.old.1.pem"), "old");
}

}  // namespace
}  // namespace qm::platform
