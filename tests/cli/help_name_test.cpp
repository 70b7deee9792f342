// SPDX-License-Identifier: ISC
#include <gtest/gtest.h>

#include "cli/help_name.h"

namespace qm::cli {
namespace {

struct HelpNameCase {
  std::string path;
  std::string name;
};

TEST(HelpName, IsTheBaseNameByWindowsPathRules) {
  const std::vector<HelpNameCase> cases = {
      {"quillmar", "quillmar"},
      {"/usr/bin/quillmar", "quillmar"},
      {"C:\\tools\\quillmar.exe", "quillmar.exe"},
      {"C:/tools\\mixed/q.exe", "q.exe"},
      {"tools\\q.exe\\\\", "q.exe"},
      {"C:q.exe", "q.exe"},
      {"\\\\server\\share\\q.exe", "q.exe"},
      {"//server/share/bin/q", "q"},
      {"\\\\server", "server"},  // no share: not a share prefix
      {"\\\\.\\pipe", "pipe"},   // a device path, not a share
      {"", "."},
      {"C:", "\\"},
      {"C:\\", "\\"},
      {"\\\\server\\share", "\\"},
      {"\\\\server\\share\\", "\\"},
      {"///", "\\"},
      {"/", "\\"},
      {"1:x", "1:x"},  // not a drive letter
  };
  for (const auto& c : cases) EXPECT_EQ(helpNameOf(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace qm::cli
