// SPDX-License-Identifier: ISC
// `generate` end to end: files, modes, rotation and the keys' use by peers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include "app/application.h"
#include "app/generate_key_pair.h"
#include "app/key_files.h"
#include "keys/pem.h"
#include "keys/sec1.h"
#include "keys/spki.h"
#include "support/key_fixtures.h"
#include "support/program.h"

namespace fs = std::filesystem;
using qm::test::Outcome;
using qm::test::readFile;
using qm::test::runCommand;
using qm::test::runProgram;
using qm::test::TempDir;
using qm::test::writeFile;

namespace {

unsigned modeOf(const fs::path& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

std::vector<std::string> rotated(const fs::path& dir, const std::string& stem) {
  std::vector<std::string> names;
  const std::regex pattern(stem + R"(\.old\.[1-9][0-9]*\.pem)");
  for (const auto& entry : fs::directory_iterator(dir)) {
    const auto name = entry.path().filename().string();
    if (std::regex_match(name, pattern)) names.push_back(name);
  }
  return names;
}

Outcome generateIn(const TempDir& dir, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"generate"};
  args.insert(args.end(), extra.begin(), extra.end());
  return runProgram(args, {.cwd = dir.path()});
}

TEST(Generate, WritesAFreshPairAndPrintsThePublicKey) {
  TempDir dir;
  const auto run = generateIn(dir, {"ignored", "-x"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto privatePem = readFile(dir / "private.pem");
  const auto publicPem = readFile(dir / "public.pem");
  EXPECT_EQ(run.out, publicPem + "\n");
  EXPECT_EQ(privatePem.size(), 227u);
  EXPECT_EQ(publicPem.size(), 178u);
  EXPECT_TRUE(privatePem.starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_TRUE(publicPem.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_EQ(modeOf(dir / "private.pem"), 0600u);
  EXPECT_EQ(modeOf(dir / "public.pem"), 0600u);
  EXPECT_TRUE(rotated(dir.path(), "private").empty());
  EXPECT_TRUE(rotated(dir.path(), "public").empty());
}

TEST(Generate, KeysPassIndependentPeersAndMatch) {
  TempDir dir;
  ASSERT_EQ(generateIn(dir).status, 0);
  const auto check =
      runCommand({"openssl", "ec", "-check", "-noout", "-in", (dir / "private.pem").string()});
  EXPECT_EQ(check.status, 0) << check.err;
  const auto pub =
      runCommand({"openssl", "pkey", "-pubin", "-noout", "-in", (dir / "public.pem").string()});
  EXPECT_EQ(pub.status, 0) << pub.err;
  // The public key derived by openssl from the private key is the one written.
  const auto derived =
      runCommand({"openssl", "ec", "-in", (dir / "private.pem").string(), "-pubout"});
  EXPECT_EQ(derived.out, readFile(dir / "public.pem"));

  writeFile(dir / "data.txt", "some release\n");
  const auto sig = runProgram({"sign", "data.txt"}, {.cwd = dir.path()});
  ASSERT_EQ(sig.status, 0) << sig.err;
  const auto verdict =
      runProgram({"verify", "-s", qm::test::firstLine(sig.out), "data.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(verdict.out, "The signature is valid\n");
}

std::int64_t nanosecondsNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The clock reading in a rotated name.
std::int64_t stampOf(const std::string& name) {
  const auto first = name.find(".old.") + 5;
  return std::stoll(name.substr(first, name.size() - 4 - first));
}

TEST(Generate, RotatesBothOldFilesUnchanged) {
  TempDir dir;
  writeFile(dir / "private.pem", "old private");
  writeFile(dir / "public.pem", "old public");
  const std::int64_t before = nanosecondsNow();
  ASSERT_EQ(generateIn(dir).status, 0);
  const std::int64_t after = nanosecondsNow();
  const auto oldPrivate = rotated(dir.path(), "private");
  const auto oldPublic = rotated(dir.path(), "public");
  ASSERT_EQ(oldPrivate.size(), 1u);
  ASSERT_EQ(oldPublic.size(), 1u);
  EXPECT_EQ(readFile(dir / oldPrivate[0]), "old private");
  EXPECT_EQ(readFile(dir / oldPublic[0]), "old public");
  EXPECT_EQ(readFile(dir / "private.pem").size(), 227u);
  // Nanoseconds since 1970, read during the run, the private key's first.
  const std::int64_t privateStamp = stampOf(oldPrivate[0]);
  const std::int64_t publicStamp = stampOf(oldPublic[0]);
  EXPECT_LE(before, privateStamp);
  EXPECT_LE(privateStamp, publicStamp);
  EXPECT_LE(publicStamp, after);
}

// The public key PEM text that belongs to a private key file.
std::string publicPemOf(const fs::path& privateFile) {
  auto key = qm::app::loadPrivateKey(privateFile.string());
  if (!key) return "unreadable: " + key.error().message;
  auto pair = qm::keys::keyPairOf(std::move(*key));
  if (!pair) return "no pair: " + pair.error().message;
  auto der = qm::keys::writePublicKeyInfo({pair->curve, pair->q});
  if (!der) return "no public key: " + der.error().message;
  const auto pem = qm::keys::writePem("PUBLIC KEY", *der);
  return std::string(pem.data(), pem.size());
}

TEST(Generate, ConcurrentRunsLeaveOnlyMatchingPairs) {
  TempDir dir;
  TempDir outputs;
  constexpr int kRounds = 3;
  constexpr int kRunsAtOnce = 12;
  // Every run of a round starts at once from one shell, which waits for all;
  // LAUNCHER is put in front of the program when there is one.
  const char* launcher = std::getenv("QUILLMAR_TEST_LAUNCHER");
  const std::string script =
      "i=0; while [ $i -lt " + std::to_string(kRunsAtOnce) +
      " ]; do i=$((i + 1)); ($LAUNCHER \"$0\" generate > \"$1/$2.$i.out\" 2> "
      "\"$1/$2.$i.err\"; echo $? > \"$1/$2.$i.status\") & "
      "done; wait";
  for (int round = 1; round <= kRounds; ++round) {
    const auto shell = runCommand({"/bin/sh", "-c", script, qm::test::programPath(),
                                   outputs.path().string(), std::to_string(round)},
                                  {.cwd = dir.path(),
                                   .env = {{"LAUNCHER", launcher ? launcher : ""}},
                                   .timeoutSeconds = 300});
    ASSERT_EQ(shell.status, 0) << shell.err;
  }
  for (int round = 1; round <= kRounds; ++round) {
    for (int run = 1; run <= kRunsAtOnce; ++run) {
      const std::string stem = std::to_string(round) + "." + std::to_string(run);
      EXPECT_EQ(readFile(outputs / (stem + ".status")), "0\n")
          << readFile(outputs / (stem + ".err"));
    }
  }
  // Each private key beside the public key it belongs to.
  EXPECT_EQ(publicPemOf(dir / "private.pem"), readFile(dir / "public.pem"));
  std::set<std::string> publicKeys = {readFile(dir / "public.pem")};
  std::set<std::string> rotatedPublicKeys;
  for (const auto& name : rotated(dir.path(), "public")) {
    publicKeys.insert(readFile(dir / name));
    rotatedPublicKeys.insert(readFile(dir / name));
  }
  const auto oldPrivate = rotated(dir.path(), "private");
  EXPECT_EQ(oldPrivate.size(), std::size_t{kRounds * kRunsAtOnce - 1});
  for (const auto& name : oldPrivate)
    EXPECT_TRUE(rotatedPublicKeys.contains(publicPemOf(dir / name))) << name << " has no partner";
  // No key lost: the public key each run printed is in a public key file.
  int lost = 0;
  for (int round = 1; round <= kRounds; ++round) {
    for (int run = 1; run <= kRunsAtOnce; ++run) {
      const std::string out =
          readFile(outputs / (std::to_string(round) + "." + std::to_string(run) + ".out"));
      lost += publicKeys.contains(out.substr(0, out.size() - 1)) ? 0 : 1;
    }
  }
  EXPECT_EQ(lost, 0);
  std::size_t names = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++names;
  EXPECT_EQ(names, 2 * std::size_t{kRounds * kRunsAtOnce});
}

TEST(Generate, TwiceLeavesOneRotatedPairAndTheNewestKeys) {
  TempDir dir;
  ASSERT_EQ(generateIn(dir).status, 0);
  const auto first = readFile(dir / "private.pem");
  const auto second = generateIn(dir);
  ASSERT_EQ(second.status, 0);
  const auto oldPrivate = rotated(dir.path(), "private");
  ASSERT_EQ(oldPrivate.size(), 1u);
  EXPECT_EQ(readFile(dir / oldPrivate[0]), first);
  EXPECT_EQ(rotated(dir.path(), "public").size(), 1u);
  EXPECT_EQ(second.out, readFile(dir / "public.pem") + "\n");
}

TEST(Generate, OnlyThePresentFileIsRotated) {
  TempDir dir;
  writeFile(dir / "public.pem", "old public");
  ASSERT_EQ(generateIn(dir).status, 0);
  EXPECT_TRUE(rotated(dir.path(), "private").empty());
  EXPECT_EQ(rotated(dir.path(), "public").size(), 1u);
}

TEST(Generate, AFolderNamedLikeTheKeyIsMovedAside) {
  TempDir dir;
  fs::create_directory(dir / "private.pem");
  writeFile(dir / "private.pem" / "inside", "x");
  ASSERT_EQ(generateIn(dir).status, 0);
  const auto oldPrivate = rotated(dir.path(), "private");
  ASSERT_EQ(oldPrivate.size(), 1u);
  EXPECT_TRUE(fs::is_directory(dir / oldPrivate[0]));
  EXPECT_TRUE(fs::is_regular_file(dir / "private.pem"));
}

TEST(Generate, ALinkAtTheKeyNameIsMovedAsideNeverFollowed) {
  const struct {
    const char* name;
    bool targetExists;
  } cases[] = {{"dangling link", false}, {"link to a file", true}};
  for (const auto& c : cases) {
    TempDir dir;
    if (c.targetExists) writeFile(dir / "elsewhere.pem", "not a key");
    fs::create_symlink("elsewhere.pem", dir / "private.pem");
    writeFile(dir / "public.pem", "old public");
    const auto run = generateIn(dir);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    const auto oldPrivate = rotated(dir.path(), "private");
    ASSERT_EQ(oldPrivate.size(), 1u) << c.name;
    EXPECT_EQ(fs::read_symlink(dir / oldPrivate[0]), "elsewhere.pem") << c.name;
    EXPECT_EQ(fs::exists(dir / "elsewhere.pem"), c.targetExists) << c.name;
    if (c.targetExists) {
      EXPECT_EQ(readFile(dir / "elsewhere.pem"), "not a key") << c.name;
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "private.pem"))) << c.name;
    EXPECT_EQ(run.out, readFile(dir / "public.pem") + "\n") << c.name;
    const auto oldPublic = rotated(dir.path(), "public");
    ASSERT_EQ(oldPublic.size(), 1u) << c.name;
    EXPECT_EQ(readFile(dir / oldPublic[0]), "old public") << c.name;
  }
}

// Rotated names come from the clock; a fixed clock makes a taken name predictable.
std::int64_t fixedNanoseconds = 0;

qm::Result<void> generateWithFixedClock(qm::cli::Context& context) {
  return qm::app::generateKeyPairWith(context, [] { return fixedNanoseconds++; });
}

struct InFolder {
  explicit InFolder(const fs::path& dir) : previous(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(previous); }
  fs::path previous;
};

qm::Result<void> runGenerateInProcess(std::string& out) {
  auto app = qm::app::makeApplication();
  app.commands[0].action = generateWithFixedClock;
  qm::cli::Io io;
  io.environment = [](const char*) { return std::optional<std::string>(); };
  auto result = qm::cli::run(app, {"quillmar", "generate"}, io);
  out = io.out;
  return result;
}

TEST(Generate, ATakenRotatedNameStopsBeforeMovingThatFile) {
  TempDir dir;
  InFolder inside(dir.path());
  writeFile("private.pem", "old private");
  writeFile("public.pem", "old public");
  writeFile("private.old.1000.pem", "older private");
  fixedNanoseconds = 1000;
  std::string out;
  const auto result = runGenerateInProcess(out);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "file exist: private.old.1000.pem");
  EXPECT_TRUE(out.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_EQ(readFile("private.pem"), "old private");
  EXPECT_EQ(readFile("public.pem"), "old public");
  EXPECT_EQ(readFile("private.old.1000.pem"), "older private");
}

TEST(Generate, ATakenPublicRotatedNameLeavesThePrivateKeyMoved) {
  TempDir dir;
  InFolder inside(dir.path());
  writeFile("private.pem", "old private");
  writeFile("public.pem", "old public");
  writeFile("public.old.2001.pem", "older public");
  fixedNanoseconds = 2000;  // private takes 2000, public 2001
  std::string out;
  const auto result = runGenerateInProcess(out);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "file exist: public.old.2001.pem");
  EXPECT_FALSE(fs::exists("private.pem"));
  EXPECT_EQ(readFile("private.old.2000.pem"), "old private");
  EXPECT_EQ(readFile("public.pem"), "old public");
}

}  // namespace
