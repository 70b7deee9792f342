// SPDX-License-Identifier: ISC
// The Windows file system calls: existence, reading, preparing and publishing
// key files, renaming, with the messages the program shows for their failures.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/program.h"

namespace qm::platform {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Result<void> createKeyFile(const std::string& path, const std::string& content) {
  auto prepared = PreparedFile::prepare(path, bytesOf(content));
  if (!prepared) return std::unexpected(prepared.error());
  return prepared->publish();
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// "OP PATH: reason", the reason being the system's text in the program's form.
void expectPathError(const std::string& message, const std::string& prefix) {
  ASSERT_EQ(message.substr(0, prefix.size()), prefix) << message;
  const std::string reason = message.substr(prefix.size());
  ASSERT_FALSE(reason.empty());
  EXPECT_FALSE(reason[0] >= 'A' && reason[0] <= 'Z') << message;
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << message;
  EXPECT_NE(reason.back(), '.') << message;
}

class FilesTest : public ::testing::Test {
 protected:
  TempDir dir;
  // The name is UTF-8, as the program's paths are.
  std::string at(const std::string& name) const { return utf8(dir.path()) + "\\" + name; }
};

TEST_F(FilesTest, QueryPathTellsMissingFromUnknown) {
  writeFile(dir / "file.txt", "x");
  std::filesystem::create_directory(dir / "folder");
  const struct {
    std::string path;
    PathStatus status;
  } cases[] = {
      {"", PathStatus::missing},
      {at("file.txt"), PathStatus::exists},
      {at("folder"), PathStatus::exists},
      {at("folder") + "\\", PathStatus::exists},
      {at("nothing.pem"), PathStatus::missing},
      {at("no-folder\\private.pem"), PathStatus::missing},
      {at("file.txt") + "\\below", PathStatus::missing},
      // A name the file system rejects says nothing about absence.
      {at("a<b"), PathStatus::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(queryPath(c.path), c.status) << "path: " << c.path;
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

TEST_F(FilesTest, APreparedFileTakesItsNameOnlyWhenPublished) {
  // Line ends and NUL bytes must come back exactly as written.
  const std::string content("-----BEGIN X-----\n\r\n\0\xff end\n", 27);
  const std::string path = at("cl\xc3\xa9-\xe2\x82\xac.pem");
  auto prepared = PreparedFile::prepare(path, bytesOf(content));
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_EQ(queryPath(path), PathStatus::missing);
  ASSERT_TRUE(prepared->publish());
  EXPECT_EQ(readFile(dir.path() / std::filesystem::path(u8"clé-€.pem")), content);
  const auto read = readWholeFile(path, 1000);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(std::string(read->begin(), read->end()), content);
  // The temporary name went with the move.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"cl\xc3\xa9-\xe2\x82\xac.pem"});
}

TEST_F(FilesTest, AFileNeverPublishedLeavesNothingBehind) {
  {
    auto prepared = PreparedFile::prepare(at("private.pem"), bytesOf("secret"));
    ASSERT_TRUE(prepared) << prepared.error().message;
  }
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST_F(FilesTest, PublishingNeverReplaces) {
  writeFile(dir / "private.pem", "old key");
  std::filesystem::create_directory(dir / "folder.pem");
  for (const std::string name : {"private.pem", "folder.pem"}) {
    const auto created = createKeyFile(at(name), "new key");
    ASSERT_FALSE(created) << name;
    expectPathError(created.error().message, "create " + at(name) + ": ");
  }
  EXPECT_EQ(readFile(dir / "private.pem"), "old key");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"folder.pem", "private.pem"}));
  const auto nowhere = createKeyFile(at("no-folder\\private.pem"), "x");
  ASSERT_FALSE(nowhere);
  expectPathError(nowhere.error().message, "open " + at("no-folder\\private.pem") + ": ");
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

TEST_F(FilesTest, ReadWholeFileHoldsItsBound) {
  const std::string content(5000, 'k');
  writeFile(dir / "key.pem", content);
  writeFile(dir / "empty.pem", "");

  const auto exact = readWholeFile(at("key.pem"), 5000);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(std::string(exact->begin(), exact->end()), content);

  const auto empty = readWholeFile(at("empty.pem"), 5000);
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());

  const auto large = readWholeFile(at("key.pem"), 4999);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().message, "read " + at("key.pem") + ": file is larger than 4999 bytes");
}

TEST_F(FilesTest, ReadingWhatCannotBeReadNamesOpenAndThePath) {
  std::filesystem::create_directory(dir / "folder");
  for (const std::string name : {"missing.pem", "folder", "no-folder\\key.pem"}) {
    const auto whole = readWholeFile(at(name), 100);
    ASSERT_FALSE(whole) << name;
    expectPathError(whole.error().message, "open " + at(name) + ": ");
    const auto input = InputFile::open(at(name));
    ASSERT_FALSE(input) << name;
    EXPECT_EQ(input.error().message, whole.error().message);
  }
}

TEST_F(FilesTest, InputFileReadsInChunksToTheEnd) {
  std::string content;
  for (int i = 0; i < 40000; ++i) content += static_cast<char>(i * 7);
  writeFile(dir / "big.bin", content);
  auto file = InputFile::open(at("big.bin"));
  ASSERT_TRUE(file) << file.error().message;
  InputFile moved = std::move(*file);
  std::string seen;
  std::uint8_t buffer[32768];
  for (;;) {
    const auto n = moved.read(buffer);
    ASSERT_TRUE(n) << n.error().message;
    if (*n == 0) break;
    seen.append(reinterpret_cast<const char*>(buffer), *n);
  }
  EXPECT_EQ(seen, content);
}

TEST_F(FilesTest, RenameNoReplaceMovesFilesAndFoldersButNeverOverwrites) {
  writeFile(dir / "private.pem", "old");
  ASSERT_TRUE(renameNoReplace(at("private.pem"), at("private.old.1.pem")));
  EXPECT_EQ(queryPath(at("private.pem")), PathStatus::missing);
  EXPECT_EQ(readFile(dir / "private.old.1.pem"), "old");

  std::filesystem::create_directory(dir / "public.pem");
  ASSERT_TRUE(renameNoReplace(at("public.pem"), at("public.old.1.pem")));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "public.old.1.pem"));

  writeFile(dir / "private.pem", "new");
  for (const std::string target : {"private.old.1.pem", "public.old.1.pem"}) {
    const auto moved = renameNoReplace(at("private.pem"), at(target));
    ASSERT_FALSE(moved) << target;
    expectPathError(moved.error().message, "rename " + at("private.pem") + " " + at(target) + ": ");
  }
  EXPECT_EQ(readFile(dir / "private.pem"), "new");
  EXPECT_EQ(readFile(dir / "private.old.1.pem"), "old");

  const auto missing = renameNoReplace(at("gone.pem"), at("other.pem"));
  ASSERT_FALSE(missing);
  expectPathError(missing.error().message,
                  "rename " + at("gone.pem") + " " + at("other.pem") + ": ");
}

}  // namespace
}  // namespace qm::platform
