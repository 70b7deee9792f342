// SPDX-License-Identifier: ISC
// The program under failing system calls, injected one at a time with strace:
// whatever fails, generate never loses or tears a key file, and every failure
// is one failure line with status 1. Also read errors in sign and verify, and
// a random source that refuses every request.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/key_files.h"
#include "keys/sec1.h"
#include "support/key_fixtures.h"
#include "support/fault_injection.h"
#include "support/program.h"

namespace fs = std::filesystem;
using namespace qm::test;

namespace {

// The program's arguments behind strace and its own; strace writes its trace
// to output.
Outcome runTraced(const fs::path& dir, const std::vector<std::string>& straceArgs,
                  const std::vector<std::string>& args, const std::string& output = "/dev/null") {
  std::vector<std::string> argv = {"strace", "-qq", "-o", output};
  argv.insert(argv.end(), straceArgs.begin(), straceArgs.end());
  argv.push_back(programPath());
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, {.cwd = dir, .timeoutSeconds = 30});
}

bool isOneFailureLine(const std::string& err) {
  static const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [^\n]+\n)");
  return std::regex_match(err, line);
}

std::map<std::string, std::string> folderContent(const fs::path& dir) {
  std::map<std::string, std::string> content;
  for (const auto& entry : fs::directory_iterator(dir))
    content[entry.path().filename().string()] = readFile(entry.path());
  return content;
}

// How often each of the system calls happens in one undisturbed run of
// generate with the mode's own injections: the program's own calls, and
// apart from them those of the dynamic loader, which opens and closes libc.so
// before main. The program's calls begin with the first thing main does,
// ignoring SIGPIPE.
struct CallCounts {
  std::map<std::string, int> program;
  std::map<std::string, int> loader;
};

CallCounts countCalls(const fs::path& dir, const std::vector<std::string>& mode,
                      const std::vector<std::string>& calls) {
  const fs::path trace = dir.parent_path() / (dir.filename().string() + ".trace");
  const auto run = runTraced(dir, mode, {"generate"}, trace.string());
  EXPECT_EQ(run.status, 0) << run.err;
  CallCounts counts;
  bool inMain = false;
  std::istringstream lines(readFile(trace));
  fs::remove(trace);
  for (std::string line; std::getline(lines, line);) {
    inMain = inMain || line.starts_with("rt_sigaction(SIGPIPE");
    const std::string name = line.substr(0, line.find('('));
    if (std::find(calls.begin(), calls.end(), name) != calls.end())
      ++(inMain ? counts.program : counts.loader)[name];
  }
  EXPECT_TRUE(inMain) << "no rt_sigaction(SIGPIPE) in the trace";
  return counts;
}

// Without /proc the key files are written under temporary names.
const std::vector<std::string> kTemporaryNames = {"-e", "inject=access:error=ENOENT"};

class Faults : public ::testing::Test {
 protected:
  // A folder as a user has it: a key pair and an older rotated key beside it.
  void makeKeyFolder(const fs::path& dir) {
    fs::create_directory(dir);
    fs::copy_file(keys.path() / "p256.key", dir / "private.pem");
    fs::copy_file(keys.path() / "p256.pub", dir / "public.pem");
    writeFile(dir / "private.old.1.pem", "an older private key\n");
  }
  void SetUp() override { opensslKeyPair(keys.path(), "prime256v1", "p256"); }
  TempDir keys;
  TempDir work;
};

// Where the old pair is after a run: both at their names, the private key
// alone rotated (its partner's rotation failed), or both rotated.
enum class OldPair { kept, privateRotated, rotated };

// After any run of generate: the old pair is byte for byte where `place`
// says, under its own name or a rotated name of its own stem; the older
// rotated key is untouched; the key names hold whole key files or nothing;
// nothing else is left; success means a new matching pair, anything else one
// failure line.
void expectNothingLostOrTorn(const fs::path& dir, const std::map<std::string, std::string>& before,
                             const Outcome& run, OldPair place, const std::string& what) {
  const auto after = folderContent(dir);
  EXPECT_EQ(after.contains("private.old.1.pem") ? after.at("private.old.1.pem") : "",
            before.at("private.old.1.pem"))
      << what << ": the older rotated key";
  for (const std::string stem : {"private", "public"}) {
    const bool rotated =
        place == OldPair::rotated || (place == OldPair::privateRotated && stem == "private");
    const std::regex where(rotated ? stem + R"(\.old\.[0-9]{2,}\.pem)" : stem + R"(\.pem)");
    const auto found = std::find_if(after.begin(), after.end(), [&](const auto& entry) {
      return entry.second == before.at(stem + ".pem") && std::regex_match(entry.first, where);
    });
    EXPECT_NE(found, after.end()) << what << ": the old " << stem << " key is not "
                                  << (rotated ? "under a rotated name" : "at its name");
  }
  static const std::regex keyName(R"((private|public)(\.old\.[0-9]+)?\.pem)");
  for (const auto& [name, content] : after)
    EXPECT_TRUE(std::regex_match(name, keyName)) << what << ": left " << name;
  std::optional<qm::keys::KeyPair> privateKey;
  std::optional<qm::keys::PublicKey> publicKey;
  if (after.contains("private.pem")) {
    auto key = qm::app::loadPrivateKey((dir / "private.pem").string());
    EXPECT_TRUE(key) << what << ": private.pem is torn: " << key.error().message;
    if (key) {
      auto pair = qm::keys::keyPairOf(std::move(*key));
      ASSERT_TRUE(pair) << what;
      privateKey = std::move(*pair);
    }
  }
  if (after.contains("public.pem")) {
    auto key = qm::app::loadPublicKey((dir / "public.pem").string());
    EXPECT_TRUE(key) << what << ": public.pem is torn: " << key.error().message;
    if (key) publicKey = std::move(*key);
  }
  if (run.status == 0) {
    EXPECT_EQ(run.err, "") << what;
    ASSERT_TRUE(privateKey && publicKey) << what << ": success without a pair";
    EXPECT_NE(after.at("private.pem"), before.at("private.pem")) << what;
    const auto* ecdsa = std::get_if<qm::keys::EcdsaPublicKey>(&*publicKey);
    ASSERT_NE(ecdsa, nullptr) << what;
    EXPECT_TRUE(ecdsa->q.x == privateKey->q.x && ecdsa->q.y == privateKey->q.y)
        << what << ": the new keys do not match";
    // Empty only when the failing call was the write to standard output,
    // which is never reported.
    if (!run.out.empty()) {
      EXPECT_EQ(run.out, after.at("public.pem") + "\n") << what;
    }
  } else {
    EXPECT_EQ(run.status, 1) << what << ": " << run.err;
    EXPECT_TRUE(isOneFailureLine(run.err)) << what << ": " << run.err;
  }
}

// Whether the trace shows the folder opened and flushed after the injected
// failure.
bool folderFlushedAfterTheFailure(const std::string& trace) {
  const std::regex opened(
      R"re(openat\(AT_FDCWD, "\.", O_RDONLY\|O_CLOEXEC\|O_DIRECTORY\) = ([0-9]+))re");
  std::istringstream lines(trace);
  bool failed = false;
  std::string folder;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (line.ends_with("(INJECTED)")) {
      failed = true;
    } else if (failed && std::regex_search(line, m, opened)) {
      folder = m[1];
    } else if (failed && !folder.empty() && line.starts_with("fsync(" + folder + ")") &&
               line.ends_with("= 0")) {
      return true;
    }
  }
  return false;
}

// Each call that the undisturbed run makes, by its number among calls of its
// name, and what must come of its failure with each of the errors.
struct Injected {
  const char* call;
  int n;
  const char* role;
  bool succeeds;  // the program ignores this failure (it changes nothing kept)
  OldPair place;
  // Something was renamed before the failure, which the folder's flush must
  // still make last.
  bool flushed = false;
  // With this error the run goes on unlocked and succeeds: only the
  // temporary-names mode, whose injection makes every access check fail, so
  // that a folder refused to the lock's open looks unsearchable.
  const char* unlockedOn = nullptr;
};

using OP = OldPair;
const Injected kUnnamedFiles[] = {
    {"openat", 1, "the folder for its lock", false, OP::kept},
    {"flock", 1, "the lock", false, OP::kept},
    {"openat", 2, "the unnamed private key file", false, OP::kept},
    {"fchmod", 1, "its mode, already owner-only", true, OP::rotated},
    {"write", 1, "the private key's bytes", false, OP::kept},
    {"fsync", 1, "their flush", false, OP::kept},
    {"openat", 3, "the unnamed public key file", false, OP::kept},
    {"fchmod", 2, "its mode, already owner-only", true, OP::rotated},
    {"write", 2, "the public key's bytes", false, OP::kept},
    {"fsync", 2, "their flush", false, OP::kept},
    {"renameat2", 1, "the old private key's rotation", false, OP::kept},
    {"renameat2", 2, "the old public key's rotation", false, OP::privateRotated, true},
    {"linkat", 1, "the new private key's name", false, OP::rotated, true},
    {"close", 1, "the named private key file", false, OP::rotated, true},
    {"linkat", 2, "the new public key's name", false, OP::rotated, true},
    {"close", 2, "the named public key file", false, OP::rotated, true},
    {"openat", 4, "the folder for its flush", false, OP::rotated},
    {"fsync", 3, "the folder's flush", false, OP::rotated},
    {"close", 3, "the flushed folder", true, OP::rotated},
    {"close", 4, "the lock's folder", true, OP::rotated},
    {"write", 3, "standard output", true, OP::rotated},
};
const Injected kTemporaryNamesTable[] = {
    {"openat", 1, "the folder for its lock", false, OP::kept, false, "EACCES"},
    {"flock", 1, "the lock", false, OP::kept},
    {"openat", 2, "the private key's temporary file", false, OP::kept},
    {"fchmod", 1, "its mode, already owner-only", true, OP::rotated},
    {"write", 1, "the private key's bytes", false, OP::kept},
    {"fsync", 1, "their flush", false, OP::kept},
    {"close", 1, "the private key's temporary file", false, OP::kept},
    {"openat", 3, "the public key's temporary file", false, OP::kept},
    {"fchmod", 2, "its mode, already owner-only", true, OP::rotated},
    {"write", 2, "the public key's bytes", false, OP::kept},
    {"fsync", 2, "their flush", false, OP::kept},
    {"close", 2, "the public key's temporary file", false, OP::kept},
    {"renameat2", 1, "the old private key's rotation", false, OP::kept},
    {"renameat2", 2, "the old public key's rotation", false, OP::privateRotated, true},
    {"renameat2", 3, "the new private key's name", false, OP::rotated, true},
    {"renameat2", 4, "the new public key's name", false, OP::rotated, true},
    {"openat", 4, "the folder for its flush", false, OP::rotated},
    {"fsync", 3, "the folder's flush", false, OP::rotated},
    {"close", 3, "the flushed folder", true, OP::rotated},
    {"close", 4, "the lock's folder", true, OP::rotated},
    {"write", 3, "standard output", true, OP::rotated},
};

TEST_F(Faults, GenerateLosesAndTearsNothingWhateverCallFails) {
  SKIP_WITHOUT_STRACE();
  const std::vector<std::string> calls = {"openat", "flock", "fchmod", "write",
                                          "fsync",  "close", "linkat", "renameat2"};
  const char* errors[] = {"ENOSPC", "EIO", "EACCES", "EXDEV"};
  const struct {
    const char* name;
    std::vector<std::string> strace;
    std::span<const Injected> table;
  } modes[] = {
      {"unnamed files", {}, kUnnamedFiles},
      {"temporary names", kTemporaryNames, kTemporaryNamesTable},
  };
  for (const auto& mode : modes) {
    const fs::path counted = work / (std::string(mode.name) + " counted");
    makeKeyFolder(counted);
    // The table names every call the program makes, no more.
    std::map<std::string, int> listed;
    for (const auto& row : mode.table) EXPECT_EQ(row.n, ++listed[row.call]) << row.call;
    const CallCounts counts = countCalls(counted, mode.strace, calls);
    EXPECT_EQ(counts.program, listed) << mode.name;
    // strace numbers a call among all of its name, the loader's first.
    const auto loaderCalls = [&](const std::string& call) {
      return counts.loader.contains(call) ? counts.loader.at(call) : 0;
    };
    int runs = 0;
    for (const auto& row : mode.table) {
      for (const char* error : errors) {
        const std::string what = std::string(mode.name) + ", " + row.call + " #" +
                                 std::to_string(row.n) + " (" + row.role + ") fails with " + error;
        const fs::path dir = work / std::to_string(++runs);
        makeKeyFolder(dir);
        const auto before = folderContent(dir);
        std::vector<std::string> straceArgs = mode.strace;
        straceArgs.push_back("-e");
        straceArgs.push_back("inject=" + std::string(row.call) + ":error=" + error +
                             ":when=" + std::to_string(row.n + loaderCalls(row.call)));
        const fs::path trace = work / "injected.trace";
        const auto run = runTraced(dir, straceArgs, {"generate"}, trace.string());
        const bool unlocked = row.unlockedOn != nullptr && std::string(error) == row.unlockedOn;
        EXPECT_EQ(run.status == 0, row.succeeds || unlocked) << what << ": " << run.err;
        expectNothingLostOrTorn(dir, before, run, unlocked ? OP::rotated : row.place, what);
        if (row.flushed) {
          EXPECT_TRUE(folderFlushedAfterTheFailure(readFile(trace))) << what << ": no folder flush";
        }
        fs::remove_all(dir);
      }
    }
  }
}

// NFS cannot take an exclusive flock on a folder open for reading (EBADF);
// there, as where the system has no such lock, generate goes on unlocked.
// Any other failure to lock stops it (the table above).
TEST_F(Faults, AFolderTheFileSystemCannotLockStillGetsItsKeys) {
  SKIP_WITHOUT_STRACE();
  for (const char* error : {"EBADF", "ENOLCK", "EOPNOTSUPP"}) {
    const fs::path dir = work / error;
    makeKeyFolder(dir);
    const auto before = folderContent(dir);
    const auto run =
        runTraced(dir, {"-e", std::string("inject=flock:error=") + error}, {"generate"});
    EXPECT_EQ(run.status, 0) << error << ": " << run.err;
    expectNothingLostOrTorn(dir, before, run, OldPair::rotated, error);
  }
}

// A name is only given to a file whose bytes are on the disk, and the folder
// that holds the new names is flushed after the last of them: read from the
// program's own calls, in their order.
TEST_F(Faults, EveryKeyFileIsFlushedBeforeItsNameAndTheFolderAfterTheLast) {
  SKIP_WITHOUT_STRACE();
  const std::regex opened(R"re(openat\(AT_FDCWD, "([^"]*)", ([A-Z_|]+).*\) *= ([0-9]+))re");
  const std::regex flushed(R"re(fsync\(([0-9]+)\) *= 0)re");
  const std::regex linked(
      R"re(linkat\(AT_FDCWD, "/proc/self/fd/([0-9]+)", AT_FDCWD, "([^"]+)".*\) *= 0)re");
  const std::regex renamed(R"re(renameat2\(AT_FDCWD, "([^"]+)", AT_FDCWD, "([^"]+)".*\) *= 0)re");
  const struct {
    const char* name;
    std::vector<std::string> strace;
  } modes[] = {{"unnamed files", {}}, {"temporary names", kTemporaryNames}};
  for (const auto& mode : modes) {
    const fs::path dir = work / mode.name;
    makeKeyFolder(dir);
    const fs::path trace = work / (std::string(mode.name) + ".trace");
    const auto run = runTraced(dir, mode.strace, {"generate"}, trace.string());
    ASSERT_EQ(run.status, 0) << mode.name << ": " << run.err;
    // Each open is one file: what it opened, and whether it was flushed.
    struct File {
      std::string name;
      bool folder = false;
      bool flushed = false;
    };
    std::vector<File> files;
    std::map<int, std::size_t> fileOf;  // descriptor -> its latest open
    std::vector<std::string> published;
    std::size_t lastPublished = 0, lastFolderFlush = 0, line = 0;
    std::istringstream lines(readFile(trace));
    for (std::string text; std::getline(lines, text);) {
      ++line;
      std::smatch m;
      if (std::regex_match(text, m, opened)) {
        const std::string flags = m[2];
        files.push_back({m[1], flags.find("O_DIRECTORY") != std::string::npos &&
                                   flags.find("O_TMPFILE") == std::string::npos});
        fileOf[std::stoi(m[3])] = files.size() - 1;
      } else if (std::regex_match(text, m, flushed) && fileOf.contains(std::stoi(m[1]))) {
        File& file = files[fileOf[std::stoi(m[1])]];
        file.flushed = true;
        if (file.folder) lastFolderFlush = line;
      } else if (std::regex_match(text, m, linked)) {
        EXPECT_TRUE(files[fileOf.at(std::stoi(m[1]))].flushed) << mode.name << ": " << text;
        published.push_back(m[2]);
        lastPublished = line;
      } else if (std::regex_match(text, m, renamed) &&
                 std::string(m[1]).starts_with(".quillmar-")) {
        const auto file = std::find_if(files.rbegin(), files.rend(),
                                       [&](const File& f) { return f.name == m[1]; });
        ASSERT_NE(file, files.rend()) << mode.name << ": " << text;
        EXPECT_TRUE(file->flushed) << mode.name << ": " << text;
        published.push_back(m[2]);
        lastPublished = line;
      }
    }
    fs::remove(trace);
    EXPECT_EQ(published, (std::vector<std::string>{"private.pem", "public.pem"})) << mode.name;
    EXPECT_GT(lastFolderFlush, lastPublished) << mode.name;
  }
}

// A request to terminate while the new keys are under temporary names waits
// until they have their names: no key is left behind under another name.
// Each of the requests a user or the system sends: Ctrl+C, kill, a closed
// terminal, Ctrl+\.
TEST_F(Faults, TerminatingWhileKeysHaveTemporaryNamesLeavesNoneBehind) {
  SKIP_WITHOUT_STRACE();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const std::string what = ::strsignal(signal);
    const fs::path dir = work / ("terminated " + std::to_string(signal));
    makeKeyFolder(dir);
    const auto before = folderContent(dir);
    const fs::path pidFile = work / ("pid " + std::to_string(signal));
    // The first flush, of the first key file under its temporary name, is
    // held for two seconds: the request comes then.
    std::vector<std::string> argv = {"strace", "-qq", "-o", "/dev/null"};
    argv.insert(argv.end(), kTemporaryNames.begin(), kTemporaryNames.end());
    for (const char* arg : {"-e", "inject=fsync:delay_enter=2000000:when=1", "/bin/sh", "-c",
                            "echo $$ > \"$0\" && exec \"$@\""})
      argv.push_back(arg);
    argv.push_back(pidFile.string());
    argv.push_back(programPath());
    argv.push_back("generate");
    Outcome run;
    std::thread runner([&] { run = runCommand(argv, {.cwd = dir, .timeoutSeconds = 30}); });
    bool temporary = false;
    for (int wait = 0; wait < 1000 && !temporary; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(dir, ignored))
        temporary = temporary || entry.path().filename().string().starts_with(".quillmar-");
    }
    EXPECT_TRUE(temporary) << what << ": no temporary name showed";
    if (temporary) ::kill(std::stoi(readFile(pidFile)), signal);
    runner.join();
    EXPECT_EQ(run.status, 128 + signal) << what << ": " << run.err;
    const auto after = folderContent(dir);
    for (const auto& [name, content] : after) {
      EXPECT_FALSE(name.starts_with(".quillmar-")) << what << ": left " << name;
    }
    for (const auto& [name, content] : before) {
      EXPECT_TRUE(std::any_of(after.begin(), after.end(),
                              [&](const auto& entry) { return entry.second == content; }))
          << what << ": lost " << name;
    }
  }
}

TEST_F(Faults, AReadErrorGivesAFailureLineAndNoResult) {
  SKIP_WITHOUT_STRACE();
  const fs::path dir = work / "read";
  makeKeyFolder(dir);
  writeFile(dir / "data.txt", "release 1.0\n");
  const struct {
    const char* failing;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"data.txt", {"sign", "data.txt"}, "read data.txt: input/output error"},
      {"data.txt", {"verify", "-s", "01:01", "data.txt"}, "read data.txt: input/output error"},
      {"private.pem", {"sign", "data.txt"}, "read private.pem: input/output error"},
      {"private.pem", {"sign-switcher", "true"}, "read private.pem: input/output error"},
  };
  for (const auto& c : cases) {
    const auto run =
        runTraced(dir, {"-P", (dir / c.failing).string(), "-e", "inject=read:error=EIO"}, c.args);
    EXPECT_EQ(run.status, 1) << c.args[0] << " " << c.failing;
    EXPECT_EQ(run.out, "") << c.args[0] << " " << c.failing;
    EXPECT_EQ(failureMessage(run.err), c.message) << c.args[0];
  }
}

TEST_F(Faults, AFailingRandomSourceIsAFailureLine) {
  SKIP_WITHOUT_STRACE();
  const fs::path dir = work / "library";
  makeKeyFolder(dir);
  writeFile(dir / "data.txt", "release 1.0\n");
  const auto before = folderContent(dir);
  // sign-switcher puts its own prefix before a signing failure.
  const struct {
    std::vector<std::string> args;
    const char* prefix;
  } commands[] = {
      {{"generate"}, ""}, {{"sign", "data.txt"}, ""}, {{"sign-switcher", "true"}, "ecdsa sing:"}};
  const struct {
    const char* name;
    const char* injection;
    const char* reason;
  } failures[] = {
      // A seccomp sandbox that does not know getrandom answers ENOSYS.
      {"getrandom refused", "inject=getrandom:error=ENOSYS", "function not implemented"},
      {"getrandom failing", "inject=getrandom:error=EIO", "input/output error"},
  };
  for (const auto& failure : failures) {
    for (const auto& command : commands) {
      std::vector<std::string> argv = {"strace",          "-qq",        "-o", "/dev/null", "-e",
                                       failure.injection, programPath()};
      argv.insert(argv.end(), command.args.begin(), command.args.end());
      const auto run = runCommand(argv, {.cwd = dir, .timeoutSeconds = 30});
      const std::string what = std::string(failure.name) + ", " + command.args[0];
      EXPECT_EQ(run.status, 1) << what << ": " << run.err;
      EXPECT_EQ(run.out, "") << what;
      EXPECT_TRUE(isOneFailureLine(run.err)) << what << ": " << run.err;
      EXPECT_EQ(failureMessage(run.err),
                std::string(command.prefix) + "random source: " + failure.reason)
          << what;
    }
  }
  EXPECT_EQ(folderContent(dir), before);
}

}  // namespace
