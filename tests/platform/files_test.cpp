// SPDX-License-Identifier: ISC
// The file system calls every platform answers alike: existence, reading,
// creating and renaming, with the messages the program shows for their
// failures.
#include "platform/files_fixture.h"

#include <string>
#include <vector>

#include "app/key_files.h"

namespace qm::platform {
namespace {

using test::readFile;
using test::writeFile;

// Arranges a scratch folder through std::filesystem and the test helpers, calls the platform code
// with the strings at() makes, then checks the outcome from the helper side again. Both routes
// must therefore agree on names and contents. createKeyFile joins prepare and publish for the
// tests that need only the final result; two tests call prepare themselves to see the folder
// before publishing or without it. Failures are compared by message, in full or by the prefix that
// names the operation and path.
TEST_F(FilesTest, QueryPathTellsMissingFromExisting) {
  writeFile(dir / "file.txt", "x");
  std::filesystem::create_directory(dir / "folder");
  // POSIX reports a path below a regular file with a different error (ENOTDIR) than a missing name
  // (ENOENT), yet both must come out as missing. The empty path counts as missing too.
  const struct {
    std::string path;
    PathStatus status;
  } cases[] = {
      {"", PathStatus::missing},
      {at("file.txt"), PathStatus::exists},
      {at("folder"), PathStatus::exists},
      {at("folder/"), PathStatus::exists},
      {at("nothing.pem"), PathStatus::missing},
      {at("no-folder/private.pem"), PathStatus::missing},
      // A file where a folder should be: nothing can be below it.
      {at("file.txt/below"), PathStatus::missing},
  };
  for (const auto& c : cases) EXPECT_EQ(queryPath(c.path), c.status) << "path: " << c.path;
}

// The explicit length of 27 is needed because of the NUL: built from the literal alone, the string
// would end after 20 bytes.
TEST_F(FilesTest, APreparedFileTakesItsNameOnlyWhenPublished) {
  // Line ends and NUL bytes must come back exactly as written.
  const std::string content("-----BEGIN X-----\n\r\n\0\xff end\n", 27);
  // The name is spelled as UTF-8 bytes here and as a u8 path when read back below, so a wrong
  // conversion on the way to the system would show.
  const std::string path = at("cl\xc3\xa9-\xe2\x82\xac.pem");
  auto prepared = PreparedFile::prepare(path, bytesOf(content));
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_EQ(queryPath(path), PathStatus::missing);
  ASSERT_TRUE(prepared->publish());
  EXPECT_EQ(readFile(dir.path() / std::filesystem::path(u8"clé-€.pem")), content);
  const auto read = readWholeFile(path, 1000);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(std::string(read->begin(), read->end()), content);
  // No temporary name is left beside it.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"cl\xc3\xa9-\xe2\x82\xac.pem"});
}

TEST_F(FilesTest, AFileNeverPublishedLeavesNothingBehind) {
  {
    // The inner block ends the life of the prepared file before the folder is listed; its
    // destructor has to do the cleaning up.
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
  // The list also shows that the two refused attempts left no temporary file behind.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"folder.pem", "private.pem"}));
  const auto nowhere = createKeyFile(at("no-folder/private.pem"), "x");
  ASSERT_FALSE(nowhere);
  // The folder is what is missing.
  expectPathError(nowhere.error().message, "create file in " + at("no-folder") + ": ");
}

TEST_F(FilesTest, ReadWholeFileHoldsItsBound) {
  // The key files' bound, where a read ends exactly on it, and a small one.
  const std::size_t keyBound = app::maxKeyFileBytes;
  const struct {
    std::size_t size, bound;
    bool accepted;
  } cases[] = {
      {0, 5000, true},
      {5000, 5000, true},
      {5000, 4999, false},
      {keyBound, keyBound, true},
      {keyBound + 1, keyBound, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, bound " + std::to_string(c.bound));
    std::string content(c.size, 'k');
    // A distinct last byte reveals a lost or misplaced end of the content. The empty case has no
    // last byte to set.
    if (!content.empty()) content.back() = 'z';
    writeFile(dir / "key.pem", content);
    const auto read = readWholeFile(at("key.pem"), c.bound);
    if (c.accepted) {
      ASSERT_TRUE(read) << read.error().message;
      // Compared with == inside EXPECT_TRUE so that a failure does not print the whole content
      // twice.
      EXPECT_TRUE(std::string(read->begin(), read->end()) == content);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, "read " + at("key.pem") + ": file is larger than " +
                                          std::to_string(c.bound) + " bytes");
    }
  }
}

TEST_F(FilesTest, ReadingWhatIsNotThereNamesOpenAndThePath) {
  for (const std::string name : {"missing.pem", "no-folder/key.pem"}) {
    const auto whole = readWholeFile(at(name), 100);
    ASSERT_FALSE(whole) << name;
    expectPathError(whole.error().message, "open " + at(name) + ": ");
    const auto input = InputFile::open(at(name));
    ASSERT_FALSE(input) << name;
    // Both ways of opening a file must give the same message, so callers can switch between them
    // without changing what the user sees.
    EXPECT_EQ(input.error().message, whole.error().message);
  }
}

TEST_F(FilesTest, InputFileReadsInChunksToTheEnd) {
  std::string content;
  // Since 7 is odd, the low byte takes all 256 values before repeating, zero and line ends
  // included. The 40000 bytes exceed the 32768 of the buffer, so at least two reads are needed.
  for (int i = 0; i < 40000; ++i) content += static_cast<char>(i * 7);
  writeFile(dir / "big.bin", content);
  auto file = InputFile::open(at("big.bin"));
  ASSERT_TRUE(file) << file.error().message;
  // Reading through the moved-to object checks that the open file survives a move.
  InputFile moved = std::move(*file);
  std::string seen;
  std::uint8_t buffer[32768];
  for (;;) {
    const auto n = moved.read(buffer);
    ASSERT_TRUE(n) << n.error().message;
    // Zero bytes means the end of the file; a failure arrives as an error instead and stops the
    // test above.
    if (*n == 0) break;
    seen.append(reinterpret_cast<const char*>(buffer), *n);
  }
  EXPECT_EQ(seen, content);
}

TEST_F(FilesTest, RenameNoReplaceMovesFilesAndFoldersButNeverOverwrites) { checkRenameNoReplace(); }

}  // namespace
}  // namespace qm::platform
