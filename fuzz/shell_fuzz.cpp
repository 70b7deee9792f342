// SPDX-License-Identifier: ISC
// The whole program on an argument vector: the shell, the four actions and the
// key readers behind them. The input's first byte picks the environment; the
// rest, split at NUL bytes, is the argument vector, program path first.
//
// The actions' file effects stay inside a scratch folder that the process moves
// into once at start: it holds a key pair, another kind of public key, a file to
// sign and a folder. An argument that holds "/" or is ".." could name a file
// outside it, so such inputs are refused; every other name resolves inside the
// scratch folder, and `generate` writes only fixed names in the working folder.
// A `-k` value that begins with "pkcs11:" would load the system's token modules
// and read their tokens: such inputs are refused too (fuzz_uri reads the URIs).
// After a run that changed the folder (a `generate`), it is laid out anew.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "cli/cli.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch;

std::string readFixture(const char* name) {
  std::ifstream in(fs::path(QUILLMAR_FUZZ_KEYS) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Layout {
  std::string privateKey = readFixture("p256_private.pem");
  std::string publicKey = readFixture("p256_public.pem");
  std::string rsaKey = readFixture("rsa_public.pem");
};

const Layout& layout() {
  static const Layout files;
  return files;
}

const std::set<std::string> laidOutNames = {"private.pem", "public.pem", "rsa.pem",
                                            "data.txt",    "empty",      "folder"};

void write(const char* name, const std::string& content) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << content;
}

void layOut() {
  for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove_all(entry.path());
  write("private.pem", layout().privateKey);
  write("public.pem", layout().publicKey);
  write("rsa.pem", layout().rsaKey);
  write("data.txt", "signed bytes\n");
  write("empty", "");
  fs::create_directory("folder");
}

bool changed() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::current_path())) {
    names.insert(entry.path().filename().string());
  }
  return names != laidOutNames;
}

void removeScratch() {
  std::error_code ignored;
  fs::current_path(scratch.parent_path(), ignored);
  fs::remove_all(scratch, ignored);
}

bool staysInside(const std::string& argument) {
  return argument.find('/') == std::string::npos && argument != ".." &&
         argument.find("pkcs11:") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (layout().privateKey.empty() || layout().publicKey.empty()) std::abort();
  std::random_device random;
  do {
    scratch = fs::temp_directory_path() / ("quillmar-fuzz-" + std::to_string(random()));
  } while (!fs::create_directory(scratch));
  fs::current_path(scratch);
  std::atexit(removeScratch);
  layOut();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const bool zshCompletion = (data[0] & 1) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<std::string> arguments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = rest.find('\0', start);
    arguments.emplace_back(rest.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (const auto& argument : arguments) {
    if (!staysInside(argument)) return -1;
  }

  auto app = qm::app::makeApplication();
  qm::cli::Io io;
  io.environment = [zshCompletion](const char* name) -> std::optional<std::string> {
    if (zshCompletion && std::string_view(name) == "_CLI_ZSH_AUTOCOMPLETE_HACK") return "1";
    return std::nullopt;
  };
  const auto result = qm::cli::run(app, arguments, io);
  // Every failure has something to say, except the exit error of an empty topic.
  if (!result && result.error().exitStatus == 0 && result.error().message.empty()) std::abort();
  if (changed()) layOut();
  return 0;
}
