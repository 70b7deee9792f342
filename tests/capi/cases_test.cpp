// SPDX-License-Identifier: ISC
// The receivers' shared case table through the C interface: every key,
// signature, digest, switch, state and argument row gives the code every
// package gives, and the message where the row names one.
#include <fstream>
#include <optional>

#include "capi_fixture.h"
#include "keys/signature_text.h"

namespace qm::capi_test {
namespace {

// Runs rows from shared JSON tables through the C functions and compares each answer's code with
// the row's, and its message where the row has one. A test loads a table, opens the row's key, and
// wraps the C call in a lambda for ask, which supplies the message buffer and its size and hands
// back an Answer. The two switch tests share a fixture with one state file: it is set before each
// accept call and read after it, so they check what is left on disk as well as the verdict.
std::string code(const test::json::Value& row, const char* name) { return row[name].str(); }

TEST(CapiCases, KeysFromFilesAndFromBytes) {
  for (const auto& row : table("keys.json").items) {
    SCOPED_TRACE(row["name"].str());
    const std::string path = testdata(row["key"].str()).string();
    const std::string expect = code(row, "expect");
    const auto* message = row.find("message");
    // One handle serves both calls of a row, so it is freed after each of them.
    quillmar_keys* keys = nullptr;
    const Answer fromFile =
        ask([&](char* m, size_t n) { return quillmar_keys_from_file(path.c_str(), &keys, m, n); });
    EXPECT_EQ(fromFile.code, expect);
    // From a path the message names the file.
    if (message != nullptr) {
      EXPECT_EQ(fromFile.message, message->str() + ": " + path);
    }
    // A handle comes back exactly when the row expects valid. The free below runs either way, so
    // for refused rows it is given null.
    EXPECT_EQ(keys != nullptr, expect == "valid");
    quillmar_keys_free(keys);
    // A row may name a file that does not exist. That tests the path call only, since there are no
    // bytes to hand to the PEM call.
    if (!std::filesystem::exists(path)) continue;
    const std::string pem = readFile(path);
    const Answer fromBytes = ask([&](char* m, size_t n) {
      return quillmar_keys_from_pem(pem.data(), pem.size(), &keys, m, n);
    });
    EXPECT_EQ(fromBytes.code, expect);
    if (message != nullptr) {
      // Bytes have no file name, so here the row's message must match alone, without the ": path"
      // ending.
      EXPECT_EQ(fromBytes.message, message->str());
    }
    quillmar_keys_free(keys);
  }
}

// The rows whose parameters C can be given: an empty state path (C has no
// text where bytes are wanted).
TEST(CapiCases, Arguments) {
  // Key, signature, value and time stamp all come from the first switch row. Only the state path
  // comes from the argument row, so the answer turns on that one argument.
  const auto row = table("switches.json").items.front();
  const Keys keys = loadKey(row["key"].str());
  int rows = 0;
  for (const auto& argument : table("arguments.json").items) {
    if (argument["call"].str() != "accept_switch") continue;
    SCOPED_TRACE(argument["name"].str());
    ++rows;
    quillmar_switch_options options = {};
    // The fields mask says which options are filled in. The time is taken from the table, so the
    // result does not depend on the clock of the machine running the test.
    options.fields = QUILLMAR_OPTION_NOW;
    options.now = std::stoll(row["now"].text);
    const std::string statePath = argument["state_path"].str();
    const Answer got = ask([&](char* m, size_t n) {
      return quillmar_accept_switch(keys.get(), row["signature"].str().c_str(),
                                    row["value"].str().c_str(), row["timestamp"].str().c_str(),
                                    statePath.c_str(), &options, m, n);
    });
    EXPECT_EQ(got.code, code(argument, "expect"));
    if (const auto* message = argument.find("message")) {
      EXPECT_EQ(got.message, message->str());
    }
  }
  // Without this count the test would pass with no call made if the filter above stopped matching.
  // A new accept_switch row in the table needs this number raised.
  EXPECT_EQ(rows, 1);
}

// One signature is judged by four routes: whole bytes, file path, stream and ready digest. All
// must give the same code, for refused rows as much as for valid ones.
TEST(CapiCases, BytesStreamFileAndDigestAgree) {
  for (const auto& row : table("signatures.json").items) {
    SCOPED_TRACE(row["name"].str());
    const Keys key = loadKey(row["key"].str());
    const std::string signature = row["signature"].str();
    const std::string path = testdata(row["data"].str()).string();
    const std::string data = readFile(path);
    const std::string expect = code(row, "expect");
    EXPECT_EQ(ask([&](char* m, size_t n) {
                return quillmar_verify_bytes(key.get(), signature.c_str(), data.data(), data.size(),
                                             m, n);
              }).code,
              expect);
    EXPECT_EQ(ask([&](char* m, size_t n) {
                return quillmar_verify_file(key.get(), signature.c_str(), path.c_str(), m, n);
              }).code,
              expect);
    // In pieces of an awkward size.
    const Answer streamed = ask([&](char* m, size_t n) {
      quillmar_verifier* verifier = nullptr;
      const quillmar_status begun =
          quillmar_verify_begin(key.get(), signature.c_str(), &verifier, m, n);
      // A refusal at the start is already the answer, and its message is in m, so nothing is fed
      // and finish is not called.
      if (begun != QUILLMAR_OK) return begun;
      // The last piece is cut to what remains: 2500 bytes go in as 1000, 1000 and 500. An empty
      // file makes no update call, so finish directly follows begin.
      for (std::size_t at = 0; at < data.size(); at += 1000)
        EXPECT_EQ(quillmar_verify_update(verifier, data.data() + at,
                                         std::min<std::size_t>(1000, data.size() - at)),
                  QUILLMAR_OK);
      return quillmar_verify_finish(verifier, m, n);
    });
    EXPECT_EQ(streamed.code, expect);
    // The digest is taken over the same bytes the other routes see. The cast is needed because the
    // string holds char while the hash takes unsigned bytes.
    const auto digest =
        crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    EXPECT_EQ(ask([&](char* m, size_t n) {
                return quillmar_verify_digest(key.get(), signature.c_str(), digest.data(),
                                              digest.size(), m, n);
              }).code,
              expect);
  }
}

TEST(CapiCases, Digests) {
  for (const auto& row : table("digests.json").items) {
    SCOPED_TRACE(row["name"].str());
    const Keys key = loadKey(row["key"].str());
    const std::string signature = row["signature"].str();
    auto digest = keys::decodeHex(row["digest"].str());
    // An assertion, not an expectation, because digest is dereferenced below. A table entry that
    // does not decode ends the test here.
    ASSERT_TRUE(digest);
    EXPECT_EQ(ask([&](char* m, size_t n) {
                // The size passed is that of the decoded digest, not a fixed 32, so the row
                // decides what length the call sees.
                return quillmar_verify_digest(key.get(), signature.c_str(), digest->data(),
                                              digest->size(), m, n);
              }).code,
              code(row, "expect"));
  }
}

// GoogleTest builds a new fixture for each test, but the rows inside one test share its state
// file. Each row must therefore call putState before accept, or it would see what the row before
// left behind.
class CapiSwitches : public ::testing::Test {
 protected:
  // No content means no file at all, while an empty string makes an empty file. Removing first
  // covers the no-content case, and it is harmless when the file is already absent.
  void putState(const std::optional<std::string>& content) {
    std::filesystem::remove(state_);
    if (content) writeFile(state_, *content);
  }
  // Returns nothing for an absent file and an empty string for an empty one, so comparing with the
  // content given to putState tells the two apart.
  std::optional<std::string> state() const {
    if (!std::filesystem::exists(state_)) return std::nullopt;
    return readFile(state_);
  }
  // The outcome of accepting one switch in whichever form the row gives its time stamp.
  Answer accept(const quillmar_keys* key, const test::json::Value& row,
                const std::string& signature, const std::string& value,
                const quillmar_switch_options& options) {
    const std::string timestamp = row["timestamp"].str();
    const std::string path = state_.string();
    return ask([&](char* m, size_t n) {
      // Text goes through exactly as the row spells it, so malformed time stamps can reach the
      // library. Any other type is turned into an integer first.
      if (row["timestamp_type"].str() == "text")
        return quillmar_accept_switch(key, signature.c_str(), value.c_str(), timestamp.c_str(),
                                      path.c_str(), &options, m, n);
      return quillmar_accept_switch_unix(key, signature.c_str(), value.c_str(),
                                         integerOf(timestamp), path.c_str(), &options, m, n);
    });
  }
  // The table's integers run past the range of time stamps (10^18), never past a long long's.
  static long long integerOf(const std::string& text) { return std::stoll(text); }

  // Must stay declared before state_: members are initialised in declaration order, and state_ is
  // built from this directory.
  TempDir dir_;
  std::filesystem::path state_ = dir_ / "switch";
};

// Each row is first checked, then accepted against a prepared state file. Check takes neither a
// state path nor options, so the table holds a separate code for each call, and a row can pass the
// first and fail the second.
TEST_F(CapiSwitches, CheckAndAcceptAgreeWithTheTable) {
  for (const auto& row : table("switches.json").items) {
    // The C calls take a time stamp as text or as a long long; a float is the
    // caller's conversion to make, as in Go.
    if (row["timestamp_type"].str() == "float") continue;
    SCOPED_TRACE(row["name"].str());
    const Keys key = loadKey(row["key"].str());
    const std::string signature = row["signature"].str(), value = row["value"].str();
    const std::string timestamp = row["timestamp"].str();
    const Answer checked = ask([&](char* m, size_t n) {
      if (row["timestamp_type"].str() == "text")
        return quillmar_check_switch(key.get(), signature.c_str(), value.c_str(), timestamp.c_str(),
                                     m, n);
      return quillmar_check_switch_unix(key.get(), signature.c_str(), value.c_str(),
                                        integerOf(timestamp), m, n);
    });
    EXPECT_EQ(checked.code, code(row, "check"));

    const test::json::Value& before = row["state"];
    // A null state in the row stands for a missing file. It is kept apart from an empty string,
    // which stands for an empty file.
    const std::optional<std::string> content =
        before.kind == test::json::Value::Kind::null ? std::nullopt : std::optional(before.str());
    putState(content);
    quillmar_switch_options options = {};
    options.fields = QUILLMAR_OPTION_NOW;
    options.now = std::stoll(row["now"].text);
    // The bit and the value are set together, and only when the row names the option. Otherwise
    // the bit stays clear and the field stays zero.
    if (const auto* age = row.find("max_age")) {
      options.fields |= QUILLMAR_OPTION_MAX_AGE;
      options.max_age = std::stoll(age->text);
    }
    if (const auto* allowance = row.find("clock_allowance")) {
      options.fields |= QUILLMAR_OPTION_CLOCK_ALLOWANCE;
      options.clock_allowance = std::stoll(allowance->text);
    }
    const Answer accepted = accept(key.get(), row, signature, value, options);
    EXPECT_EQ(accepted.code, code(row, "accept"));
    if (const auto* message = row.find("message")) {
      EXPECT_EQ(accepted.message, message->str());
      // The message belongs to the accept call. Check must give the same one only when it refuses
      // too. If check passes, the refusal came from the state or the options, which check never
      // sees.
      if (code(row, "check") != "valid") {
        EXPECT_EQ(checked.message, message->str());
      }
    }
    // Acceptance leaves the time stamp in decimal and a line feed, so 1700000000 is stored as
    // "1700000000\n". A refusal leaves the file as it was, or still absent. The time stamp is
    // converted only on the valid branch, so malformed text from a refused row never reaches
    // stoll, which would throw.
    EXPECT_EQ(state(), code(row, "accept") == "valid"
                           ? std::optional(std::to_string(integerOf(timestamp)) + "\n")
                           : content);
    // No file whose name starts with .switch-state may remain beside the state file, whatever the
    // verdict. Searching with rfind from position 0 tests the start of the name only.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      EXPECT_EQ(entry.path().filename().string().rfind(".switch-state", 0), std::string::npos);
  }
}

// Turns the table test around: one switch, the first row, is accepted again and again while the
// content of the state file changes.
TEST_F(CapiSwitches, StateFiles) {
  const auto first = table("switches.json").items.front();
  const Keys key = loadKey(first["key"].str());
  const long long timestamp = integerOf(first["timestamp"].str());
  quillmar_switch_options options = {};
  options.fields = QUILLMAR_OPTION_NOW;
  options.now = std::stoll(first["now"].text);
  for (const auto& row : table("state_cases.json").items) {
    SCOPED_TRACE(row["name"].str());
    std::optional<std::string> content;
    if (row["state"].kind != test::json::Value::Kind::null) {
      std::string text = bytesOfText(row["state"].str());
      // The placeholders are filled in relative to the switch's own time stamp. For 1000, {older}
      // becomes 900, {switch-1} becomes 999 and {switch} becomes 1000. Their order does not
      // matter, as the closing brace keeps {switch} from matching inside {switch-1}.
      text = replaceAll(text, "{older}", std::to_string(timestamp - 100));
      text = replaceAll(text, "{switch-1}", std::to_string(timestamp - 1));
      content = replaceAll(text, "{switch}", std::to_string(timestamp));
    }
    putState(content);
    const Answer got =
        accept(key.get(), first, first["signature"].str(), first["value"].str(), options);
    EXPECT_EQ(got.code, code(row, "expect"));
    // Refused content must survive byte for byte, and accepted content is replaced by the time
    // stamp and a line feed.
    EXPECT_EQ(state(), code(row, "expect") == "valid"
                           ? std::optional(std::to_string(timestamp) + "\n")
                           : content);
  }
}

}  // namespace
}  // namespace qm::capi_test
