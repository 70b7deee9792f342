// SPDX-License-Identifier: ISC
// The Windows file system calls where Windows differs: names the file system
// rejects, symbolic links, the key file's access list and folders as input.
#include <windows.h>
#include <aclapi.h>

#include <string>
#include <vector>

#include "platform/files_fixture.h"

namespace qm::platform {
namespace {

using test::writeFile;

TEST_F(FilesTest, ANameTheFileSystemRejectsSaysNothingOfAbsence) {
  EXPECT_EQ(queryPath(at("a<b")), PathStatus::unknown);
}

TEST_F(FilesTest, QueryPathFollowsSymbolicLinks) {
  writeFile(dir / "target.txt", "x");
  const std::wstring target = (dir / "target.txt").wstring();
  const std::wstring good = (dir / "good-link").wstring();
  const std::wstring dangling = (dir / "dangling-link").wstring();
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // Windows refuses links to accounts without the right; Wine claims success
  // and makes none.
  if (!CreateSymbolicLinkW(good.c_str(), target.c_str(), flags) ||
      !CreateSymbolicLinkW(dangling.c_str(), (dir / "gone.txt").wstring().c_str(), flags) ||
      GetFileAttributesW(good.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no symbolic links here";
  EXPECT_EQ(queryPath(at("good-link")), PathStatus::exists);
  EXPECT_EQ(queryPath(at("dangling-link")), PathStatus::missing);
  // The name itself is taken all the same.
  EXPECT_EQ(queryName(at("good-link")), PathStatus::exists);
  EXPECT_EQ(queryName(at("dangling-link")), PathStatus::exists);
  EXPECT_EQ(queryName(at("nothing.pem")), PathStatus::missing);
}

TEST_F(FilesTest, KeyFilesGrantAccessToTheOwnerAlone) {
  // A folder that everyone may read must not pass that on to a private key.
  ASSERT_TRUE(createKeyFile(at("private.pem"), "secret"));
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW((dir / "private.pem").wstring().c_str(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                  &descriptor),
            ERROR_SUCCESS);
  ASSERT_NE(dacl, nullptr);

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<DWORD> user(256);
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(),
                                  static_cast<DWORD>(user.size() * sizeof(DWORD)), &size));
  CloseHandle(token);
  const PSID owner = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  std::vector<DWORD> system(SECURITY_MAX_SID_SIZE / sizeof(DWORD));
  size = SECURITY_MAX_SID_SIZE;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &size));

  // Windows keeps the one entry the program sets; Wine shows the file's Unix
  // mode, 0600, as entries for the owner and the system account.
  bool ownerAllowed = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    const auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (entry->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = const_cast<DWORD*>(&entry->SidStart);
    if (EqualSid(sid, owner)) {
      ownerAllowed = (entry->Mask & FILE_GENERIC_READ) == FILE_GENERIC_READ;
    } else {
      EXPECT_TRUE(EqualSid(sid, system.data())) << "entry " << i << " lets someone else in";
    }
  }
  EXPECT_TRUE(ownerAllowed);
  LocalFree(descriptor);
}

TEST_F(FilesTest, AFolderCannotBeOpenedForReading) {
  std::filesystem::create_directory(dir / "folder");
  const auto whole = readWholeFile(at("folder"), 100);
  ASSERT_FALSE(whole);
  expectPathError(whole.error().message, "open " + at("folder") + ": ");
  const auto input = InputFile::open(at("folder"));
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error().message, whole.error().message);
}

}  // namespace
}  // namespace qm::platform
