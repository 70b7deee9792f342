// SPDX-License-Identifier: ISC
// Test support that works on every platform: the program's path, temporary
// folders, files and the checked-in data.
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/program.h"

namespace qm::test {

// Locates the program under test and the checked-in data, makes and removes temporary folders, and
// reads and writes whole files as raw bytes. The locations are fixed by macros at build time, and
// the environment can replace only the program's. Reading and writing throw on failure, while the
// removal of a folder keeps its errors to itself.
std::string programPath() {
  if (const char* p = std::getenv("QUILLMAR_TEST_PROGRAM"); p && *p) return p;
  return QUILLMAR_PROGRAM;
}

std::string programName() { return std::filesystem::path(programPath()).filename().string(); }

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("quillmar-test-" + std::to_string(rd()));
    // False means the name already exists, so an existing folder is not taken over and another
    // number is drawn. Other failures throw, which ends the loop.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions a test may have taken away so that removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Must come before the increment, which is what descends into a folder: one that had lost its
    // read permission can then be opened.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  // An empty file sets the fail bit of s here, but s.str() still gives the empty string.
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path dataPath(const std::string& name) {
  return std::filesystem::path(QUILLMAR_TEST_DATA) / name;
}

std::string golden(const std::string& name) {
  return readFile(std::filesystem::path(QUILLMAR_GOLDEN_DIR) / name);
}

}  // namespace qm::test
