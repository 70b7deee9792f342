// SPDX-License-Identifier: ISC
// Runs the built program the way a user would and captures what it does.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status; 128 + signal number when killed by a signal
};

struct RunOptions {
  std::filesystem::path cwd{};                             // empty: the current folder
  std::vector<std::pair<std::string, std::string>> env{};  // added to a clean environment
  std::optional<std::string> stdoutPath{};                 // e.g. "/dev/full"
  bool closeStdout = false;                                // start with standard output closed
  std::string stdinText{};                                 // fed to standard input
  int timeoutSeconds = 60;
};

// The program under test: QUILLMAR_TEST_PROGRAM if set, else the one built
// alongside the tests. QUILLMAR_TEST_LAUNCHER (e.g. "wine") is put in front.
std::string programPath();
// The help name the program derives from its path, e.g. "quillmar".
std::string programName();

// Arguments exclude the program path, which is added first.
Outcome runProgram(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs any command (argv[0] searched in PATH), e.g. a peer such as openssl.
Outcome runCommand(const std::vector<std::string>& argv, const RunOptions& options = {});

// A fresh empty folder, removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

// Test data checked into tests/data and tests/golden.
std::filesystem::path dataPath(const std::string& name);
std::string golden(const std::string& name);

}  // namespace qm::test
