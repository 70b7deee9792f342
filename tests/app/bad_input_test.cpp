// SPDX-License-Identifier: ISC
// Input no user should give, end to end: key files that are devices,
// folders, unreadable, empty or huge; files to sign that cannot be read;
// signature texts that are huge or hold bytes that are not text; standard
// output that cannot be written; arguments that are not UTF-8; a working
// folder that cannot be written. Each gets its one answer, nothing hangs, and
// no key file is ever lost. Named pipes are read like files, to their end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/unprivileged.h"
#include "support/key_fixtures.h"
#include "support/program.h"

namespace fs = std::filesystem;
using namespace qm::test;

namespace {

const std::string kNoPrivateBlock =
    R"(: no PEM block found; expected a "-----BEGIN EC PRIVATE KEY-----" block)";

std::string base64Lines(std::size_t characters) {
  std::string text;
  for (std::size_t i = 0; i < characters; ++i) {
    text += static_cast<char>('A' + i % 26);
    if (i % 64 == 63) text += '\n';
  }
  return text;
}

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    opensslKeyPair(dir.path(), "prime256v1", "p256");
    fs::rename(dir / "p256.key", dir / "private.pem");
    fs::rename(dir / "p256.pub", dir / "public.pem");
    writeFile(dir / "data.txt", "release 1.0\n");
    writeFile(dir / "empty", "");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  }
  Outcome run(const std::vector<std::string>& args, RunOptions options = {}) {
    options.cwd = dir.path();
    options.timeoutSeconds = 30;
    return runProgram(args, options);
  }
  std::string sign(const std::string& file) {
    const auto out = run({"sign", file});
    EXPECT_EQ(out.status, 0) << out.err;
    return out.out.substr(0, out.out.find('\n'));
  }
  TempDir dir;
};

struct Refusal {
  const char* name;
  std::vector<std::string> args;
  std::string message;  // the failure line's text
};

void expectRefusal(const Outcome& out, const Refusal& c) {
  EXPECT_EQ(out.status, 1) << c.name;
  EXPECT_EQ(out.out, "") << c.name;
  EXPECT_EQ(failureMessage(out.err), c.message) << c.name;
}

TEST_F(BadInput, KeyFilesThatAreNotKeyFiles) {
  // One block of just under the size bound: it is read, decoded and refused
  // by the key reader, whose message points into it.
  const std::string block = "-----BEGIN EC PRIVATE KEY-----\n" + base64Lines(999'999) +
                            "=\n-----END EC PRIVATE KEY-----\n";
  writeFile(dir / "block.pem", block);
  // A megabyte of BEGIN lines: every one starts a candidate block that runs to
  // the end of the file, which must not cost a pass over the file each.
  std::string begins;
  while (begins.size() < 1000 * 1000) begins += "-----BEGIN EC PRIVATE KEY-----\n";
  writeFile(dir / "begins.pem", begins);
  writeFile(dir / "begins-end.pem", begins + "-----END EC PRIVATE KEY-----\n");
  const Refusal cases[] = {
      {"a folder", {"sign", "-k", "folder", "data.txt"}, "read folder: is a directory"},
      {"empty", {"sign", "-k", "empty", "data.txt"}, "empty" + kNoPrivateBlock},
      {"a PEM block of 1 MB",
       {"sign", "-k", "block.pem", "data.txt"},
       "x509: failed to parse EC private key: asn1: structure error: expected SEQUENCE (tag 0x30) "
       "for the EC private key, found tag 0x00 at offset 0"},
      {"a megabyte of BEGIN lines",
       {"sign", "-k", "begins.pem", "data.txt"},
       "begins.pem" + kNoPrivateBlock},
      {"a megabyte of BEGIN lines, then one END line",
       {"sign", "-k", "begins-end.pem", "data.txt"},
       "x509: failed to parse EC private key: asn1: syntax error: sequence truncated: expected "
       "SEQUENCE (tag 0x30) for the EC private key at offset 0, found the end of the data"},
  };
  for (const auto& c : cases) expectRefusal(run(c.args), c);
}

TEST_F(BadInput, FilesToSignThatCannotBeRead) {
  const Refusal cases[] = {
      {"a folder to sign", {"sign", "folder"}, "read folder: is a directory"},
      {"a folder to verify", {"verify", "-s", "01:01", "folder"}, "read folder: is a directory"},
  };
  for (const auto& c : cases) expectRefusal(run(c.args), c);
}

// Writes content into the named pipe a moment after the reader started, in two
// parts with a pause between them, as a slow producer would. It gives up when
// no reader waits for it, instead of waiting forever, and a reader that left
// after the first part fails the test's checks instead of killing the test
// program with SIGPIPE.
std::thread writeLate(const fs::path& fifo, std::string content) {
  return std::thread([fifo, content = std::move(content)] {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const std::size_t half = content.size() / 2;
    (void)!::write(fd, content.data(), half);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)!::write(fd, content.data() + half, content.size() - half);
    ::close(fd);
  });
}

TEST_F(BadInput, NamedPipesAreReadToTheEndOfWhatTheirWriterSends) {
  const std::string data = readFile(dir / "data.txt");
  // A pipe is never the empty file it would seem to be before its writer comes.
  auto writer = writeLate(dir / "fifo", data);
  const auto signed_ = run({"sign", "fifo"});
  writer.join();
  ASSERT_EQ(signed_.status, 0) << signed_.err;
  const std::string signature = firstLine(signed_.out);
  const auto check = run({"verify", "-s", signature, "data.txt"});
  EXPECT_EQ(check.out, "The signature is valid\n") << check.err;

  writer = writeLate(dir / "fifo", data);
  const auto verified = run({"verify", "-s", signature, "fifo"});
  writer.join();
  EXPECT_EQ(verified.out, "The signature is valid\n") << verified.err;

  // Key files too: a key piped in by a password manager or a decryptor.
  writer = writeLate(dir / "fifo", readFile(dir / "private.pem"));
  const auto keyed = run({"sign", "-k", "fifo", "data.txt"});
  writer.join();
  ASSERT_EQ(keyed.status, 0) << keyed.err;
  const auto keyCheck = run({"verify", "-s", firstLine(keyed.out), "data.txt"});
  EXPECT_EQ(keyCheck.out, "The signature is valid\n") << keyCheck.err;
}

TEST_F(BadInput, FilesThatCannotBeOpenedForLackOfRights) {
  if (!permissionsBindTheProgram()) GTEST_SKIP() << "root with a launcher";
  fs::copy_file(dir / "private.pem", dir / "secret.pem");
  writeFile(dir / "secret.txt", "not for everyone\n");
  for (const char* name : {"secret.pem", "secret.txt"})
    fs::permissions(dir / name, fs::perms::owner_write);
  // The folder lets the unprivileged user in but the keys stay readable only
  // to their owner: hand that user copies it may read.
  fs::create_directory(dir / "mine");
  for (const char* name : {"private.pem", "public.pem", "data.txt"})
    fs::copy_file(dir / name, dir / "mine" / name);
  if (::geteuid() == 0) {
    for (const auto& entry : fs::directory_iterator(dir / "mine"))
      fs::permissions(entry.path(), fs::perms::all);
  }
  // Behind a folder nobody may search, a file may well be there.
  fs::create_directory(dir / "locked");
  writeFile(dir / "locked" / "data.txt", "hidden\n");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_write);
  const Refusal cases[] = {
      {"unreadable key",
       {"sign", "-k", "secret.pem", "data.txt"},
       "open secret.pem: permission denied"},
      {"unreadable file to sign",
       {"sign", "-k", "mine/private.pem", "secret.txt"},
       "open secret.txt: permission denied"},
      {"unreadable file to verify",
       {"verify", "-k", "mine/public.pem", "-s", "01:01", "secret.txt"},
       "open secret.txt: permission denied"},
      {"a file whose status cannot be queried is not missing",
       {"sign", "-k", "mine/private.pem", "locked/data.txt"},
       "open locked/data.txt: permission denied"},
  };
  for (const auto& c : cases) {
    expectRefusal(runProgramUnprivileged(c.args, dir, {.cwd = dir.path(), .timeoutSeconds = 30}),
                  c);
  }
}

TEST_F(BadInput, SignatureTextsThatAreNotSignatureTexts) {
  const std::string signature = sign("data.txt");
  const auto colon = signature.find(':');
  // Some 100,000 characters (a valid text has an odd length): the real
  // signature behind runs of zero digits.
  std::string padded = signature;
  padded.insert(colon + 1, std::string(50'000, '0'));
  padded.insert(0, std::string((100'000 - padded.size() + 1) / 2 * 2, '0'));
  const auto valid = run({"verify", "-s", padded, "data.txt"});
  EXPECT_EQ(valid.out, "The signature is valid\n") << valid.err;
  EXPECT_EQ(valid.status, 0);

  const Refusal cases[] = {
      {"100,000 characters without a colon",
       {"verify", "-s", std::string(100'000, 'a'), "data.txt"},
       "signature format invalid"},
      {"100,000 characters, last one bad",
       {"verify", "-s", std::string(99'998, '0') + ":g", "data.txt"},
       "hex: invalid byte: U+0067 'g'"},
      {"escape", {"verify", "-s", "01\x1b[2J:01", "data.txt"}, "hex: invalid byte: U+001B"},
      {"bell", {"verify", "-s", "\a\a:01", "data.txt"}, "hex: invalid byte: U+0007"},
      {"delete", {"verify", "-s", "01:0\x7f", "data.txt"}, "hex: invalid byte: U+007F"},
      {"carriage return",
       {"verify", "-s", signature + "\r", "data.txt"},
       "hex: invalid byte: U+000D"},
      {"Latin-1 byte",
       {"verify", "-s", "\xff:01", "data.txt"},
       "hex: invalid byte: U+00FF '\xc3\xbf'"},
      {"soft hyphen byte", {"verify", "-s", "\xad:01", "data.txt"}, "hex: invalid byte: U+00AD"},
      {"UTF-8 continuation byte",
       {"verify", "-s", "\x80\x80:", "data.txt"},
       "hex: invalid byte: U+0080"},
      {"UTF-8 text",
       {"verify", "-s", "\xc3\xa9\xc3\xa9:01", "data.txt"},
       "hex: invalid byte: U+00C3 '\xc3\x83'"},
  };
  for (const auto& c : cases) expectRefusal(run(c.args), c);
}

TEST_F(BadInput, StandardOutputThatCannotBeWritten) {
  RunOptions closed;
  closed.closeStdout = true;
  RunOptions full;
  full.stdoutPath = "/dev/full";
  for (const auto& [how, options] : {std::pair{"closed", closed}, std::pair{"/dev/full", full}}) {
    const std::vector<std::vector<std::string>> commands = {
        {"sign", "data.txt"}, {"verify", "-s", "01:01", "data.txt"}, {"sign-switcher", "true"}};
    for (const auto& args : commands) {
      const auto out = run(args, options);
      EXPECT_EQ(out.status, 0) << how << " " << args[0];
      EXPECT_EQ(out.err, "") << how << " " << args[0];
    }
    // The key files are written whole even when standard output goes
    // nowhere (and its descriptor is free for the files to take).
    const std::string oldPrivate = readFile(dir / "private.pem");
    const auto generated = run({"generate"}, options);
    EXPECT_EQ(generated.status, 0) << how << " " << generated.err;
    EXPECT_EQ(generated.err, "") << how;
    EXPECT_EQ(fs::file_size(dir / "private.pem"), 227u) << how;
    EXPECT_EQ(fs::file_size(dir / "public.pem"), 178u) << how;
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      kept = kept || (entry.path().filename().string().starts_with("private.old.") &&
                      readFile(entry.path()) == oldPrivate);
    }
    EXPECT_TRUE(kept) << how;
    const auto check = run({"verify", "-s", sign("data.txt"), "data.txt"});
    EXPECT_EQ(check.out, "The signature is valid\n") << how;
  }
}

TEST_F(BadInput, ArgumentsThatAreNotUtf8) {
  // Paths are bytes: a name that is not UTF-8 names its file like any other.
  const std::string key = "\xff\xfe.pem";
  const std::string file = "\xe9t\xe9.txt";
  fs::copy_file(dir / "private.pem", dir / key);
  writeFile(dir / file, "latin-1 name\n");
  const auto signature = run({"sign", "-k", key, file});
  EXPECT_EQ(signature.status, 0) << signature.err;
  EXPECT_TRUE(isPrintedSignature(firstLine(signature.out), 64)) << signature.out;
  EXPECT_EQ(signature.out, firstLine(signature.out) + "\n");
  const auto check = run({"verify", "-s", signature.out.substr(0, signature.out.size() - 1), file});
  EXPECT_EQ(check.out, "The signature is valid\n");

  const Refusal cases[] = {
      {"missing file", {"sign", "\xc3("}, "file not found: \xc3("},
      {"missing key",
       {"sign", "-k", "\xed\xa0\x80", "data.txt"},
       "open \xed\xa0\x80: no such file or directory"},
      {"key that is no key",
       {"verify", "-k", file, "-s", "01:01", "data.txt"},
       file + R"(: no PEM block found; expected a "-----BEGIN PUBLIC KEY-----" block)"},
  };
  for (const auto& c : cases) expectRefusal(run(c.args), c);
}

std::int64_t nanosecondsNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(BadInput, GenerateInAFolderItMayNotChange) {
  if (!permissionsBindTheProgram()) GTEST_SKIP() << "root with a launcher";
  if (const char* launcher = std::getenv("QUILLMAR_TEST_LAUNCHER"); launcher && *launcher)
    GTEST_SKIP() << "the folder's rights change under a shell the launcher is not part of";
  const std::string oldPrivate = readFile(dir / "private.pem");
  const std::string oldPublic = readFile(dir / "public.pem");
  const struct {
    const char* name;
    const char* mode;  // of the working folder while generate runs
    const char* message;
  } cases[] = {
      // The folder refuses the new files: the failure names it, not a key
      // file that is fine.
      {"read-only", "0555", R"(create file in \.: permission denied)"},
      // Status queries are refused: every name counts as taken, and the
      // rotated name is tested first.
      {"not searchable", "0444", R"(file exist: private\.old\.([0-9]+)\.pem)"},
  };
  for (const auto& c : cases) {
    const std::int64_t before = nanosecondsNow();
    const auto out = runProgramUnprivilegedInFolderWithMode({"generate"}, dir.path(), c.mode);
    const std::int64_t after = nanosecondsNow();
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(out.status, 1) << c.name;
    EXPECT_TRUE(out.out.starts_with("-----BEGIN PUBLIC KEY-----\n")) << c.name << ": " << out.out;
    const std::string message = failureMessage(out.err);
    std::smatch found;
    EXPECT_TRUE(std::regex_match(message, found, std::regex(c.message)))
        << c.name << ": " << message;
    if (found.size() > 1) {
      const std::int64_t stamp = std::stoll(found[1]);
      EXPECT_TRUE(before <= stamp && stamp <= after) << c.name << ": " << stamp;
    }
    EXPECT_EQ(readFile(dir / "private.pem"), oldPrivate) << c.name;
    EXPECT_EQ(readFile(dir / "public.pem"), oldPublic) << c.name;
  }
}

}  // namespace
