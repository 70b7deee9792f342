// SPDX-License-Identifier: ISC
// What the file system tests of every platform share: a scratch folder, paths
// in the program's form and the shape of a failure's message.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/program.h"

namespace qm::platform {

inline std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A key file as the program writes one: prepared, then published.
inline Result<void> createKeyFile(const std::string& path, const std::string& content) {
  auto prepared = PreparedFile::prepare(path, bytesOf(content));
  if (!prepared) return std::unexpected(prepared.error());
  return prepared->publish();
}

// Every name in the folder, hidden ones included, in UTF-8.
inline std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "OP PATH: reason", the reason being the system's text in the program's form.
inline void expectPathError(const std::string& message, const std::string& prefix) {
  ASSERT_EQ(message.substr(0, prefix.size()), prefix) << message;
  const std::string reason = message.substr(prefix.size());
  ASSERT_FALSE(reason.empty());
  EXPECT_FALSE(reason[0] >= 'A' && reason[0] <= 'Z') << message;
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << message;
  EXPECT_NE(reason.back(), '.') << message;
}

class FilesTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // NAME below the scratch folder as the program is given paths: UTF-8, with
  // the system's separator.
  std::string at(std::string name) const {
    const std::u8string folder = dir.path().u8string();
#ifdef _WIN32
    std::replace(name.begin(), name.end(), '/', '\\');
    return std::string(folder.begin(), folder.end()) + "\\" + name;
#else
    return std::string(folder.begin(), folder.end()) + "/" + name;
#endif
  }

  // renameNoReplace moves files and folders, never over anything, and says
  // why it did not. Where the system cannot move without replacing (no
  // renameat2 with RENAME_NOREPLACE), files still move by a hard link but
  // folders, which cannot be linked, do not move at all.
  void checkRenameNoReplace(bool foldersMove = true) const {
    using test::readFile;
    using test::writeFile;
    writeFile(dir / "private.pem", "old");
    ASSERT_TRUE(renameNoReplace(at("private.pem"), at("private.old.1.pem")));
    EXPECT_EQ(queryPath(at("private.pem")), PathStatus::missing);
    EXPECT_EQ(readFile(dir / "private.old.1.pem"), "old");

    std::filesystem::create_directory(dir / "public.pem");
    const auto folderMoved = renameNoReplace(at("public.pem"), at("public.old.1.pem"));
    if (foldersMove) {
      ASSERT_TRUE(folderMoved) << folderMoved.error().message;
    } else {
      ASSERT_FALSE(folderMoved);
      expectPathError(folderMoved.error().message,
                      "rename " + at("public.pem") + " " + at("public.old.1.pem") + ": ");
      std::filesystem::rename(dir / "public.pem", dir / "public.old.1.pem");
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "public.old.1.pem"));
    EXPECT_EQ(queryPath(at("public.pem")), PathStatus::missing);

    writeFile(dir / "private.pem", "new");
    std::filesystem::create_directory(dir / "folder");
    const struct {
      const char *from, *to;
    } refused[] = {
        {"private.pem", "private.old.1.pem"},
        {"private.pem", "public.old.1.pem"},
        {"folder", "private.old.1.pem"},
        {"folder", "public.old.1.pem"},
        {"gone.pem", "other.pem"},
    };
    for (const auto& c : refused) {
      const auto moved = renameNoReplace(at(c.from), at(c.to));
      ASSERT_FALSE(moved) << c.from << " " << c.to;
      expectPathError(moved.error().message, "rename " + at(c.from) + " " + at(c.to) + ": ");
    }
    EXPECT_EQ(readFile(dir / "private.pem"), "new");
    EXPECT_EQ(readFile(dir / "private.old.1.pem"), "old");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  }
};

}  // namespace qm::platform
