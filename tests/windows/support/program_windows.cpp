// The test support for test programs that run on Windows (under Wine here).
// They test code in-process; the built program itself is run from Linux
// against quillmar.exe.
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/program.h"

namespace qm::test {

std::string programPath() {
  if (const char* p = std::getenv("QUILLMAR_TEST_PROGRAM"); p && *p) return p;
  return QUILLMAR_PROGRAM;
}

std::string programName() { return std::filesystem::path(programPath()).filename().string(); }

// Starting processes is left out: the outcome is that of a command that cannot
// be found, as on Linux, so tests that need a peer skip themselves.
Outcome runCommand(const std::vector<std::string>& argv, const RunOptions&) {
  return Outcome{"", "Windows test programs start no commands: " + (argv.empty() ? "" : argv[0]) + "\n", 127};
}

Outcome runProgram(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{programPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, options);
}

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("quillmar-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  // Windows has no permission bits a test could have taken away.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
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
