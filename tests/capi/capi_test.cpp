// SPDX-License-Identifier: ISC
// The C interface's own manners: statuses for bad pointers, the message
// buffer, the maximum age's variable, and many threads on one key.
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "capi_fixture.h"

namespace qm::capi_test {
namespace {

// The first switch of the table: fresh at its `now`.
struct Switch {
  std::string key, signature, value, timestamp;
  long long now;
};

Switch firstSwitch() {
  const auto row = table("switches.json").items.front();
  return {row["key"].str(), row["signature"].str(), row["value"].str(), row["timestamp"].str(),
          std::stoll(row["now"].text)};
}

TEST(Capi, VersionOfTheLibraryIsTheHeaders) {
  EXPECT_STREQ(quillmar_receiver_version(), QUILLMAR_RECEIVER_VERSION);
  EXPECT_EQ(std::to_string(QUILLMAR_RECEIVER_VERSION_MAJOR),
            std::string(QUILLMAR_RECEIVER_VERSION).substr(0, 1));
}

TEST(Capi, NullPointersAreArgumentErrors) {
  const Switch s = firstSwitch();
  const Key key = loadKey(s.key);
  const char* sig = s.signature.c_str();
  quillmar_key* none = nullptr;
  EXPECT_EQ(quillmar_key_from_pem(nullptr, 5, &none, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_key_from_pem("x", 1, nullptr, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_key_from_file(nullptr, &none, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(quillmar_verify_bytes(nullptr, sig, "", 0, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_verify_bytes(key.get(), nullptr, "", 0, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_verify_bytes(key.get(), sig, nullptr, 3, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_verify_file(key.get(), sig, nullptr, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_verify_digest(key.get(), sig, nullptr, 32, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_verify_update(nullptr, "x", 1), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_verify_finish(nullptr, nullptr, 0), QUILLMAR_ARGUMENT);
  quillmar_verify_abandon(nullptr);
  quillmar_key_free(nullptr);
  EXPECT_EQ(quillmar_check_switch(key.get(), sig, nullptr, s.timestamp.c_str(), nullptr, 0),
            QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_check_switch(key.get(), sig, "false", nullptr, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_accept_switch(key.get(), sig, "false", s.timestamp.c_str(), nullptr, nullptr,
                                   nullptr, 0),
            QUILLMAR_ARGUMENT);
  // A bad signature is still the verdict, before the missing path.
  EXPECT_EQ(quillmar_accept_switch(key.get(), sig, "true", s.timestamp.c_str(), nullptr, nullptr,
                                   nullptr, 0),
            QUILLMAR_INVALID);
  EXPECT_EQ(quillmar_key_curve(nullptr), nullptr);
  EXPECT_STREQ(quillmar_key_curve(key.get()), "P-256");
}

TEST(Capi, MessagesAreCutToTheBufferAndAlwaysEnded) {
  const Switch s = firstSwitch();
  const Key key = loadKey(s.key);
  char message[8];
  std::memset(message, 'x', sizeof message);
  EXPECT_EQ(quillmar_verify_bytes(key.get(), "zz", "", 0, message, sizeof message),
            QUILLMAR_MALFORMED);
  EXPECT_STREQ(message, "malform");
  char one[1] = {'x'};
  EXPECT_EQ(quillmar_verify_bytes(key.get(), "zz", "", 0, one, 1), QUILLMAR_MALFORMED);
  EXPECT_EQ(one[0], '\0');
  char full[64];
  EXPECT_EQ(quillmar_check_switch(key.get(), s.signature.c_str(), s.value.c_str(),
                                  s.timestamp.c_str(), full, sizeof full),
            QUILLMAR_OK);
  EXPECT_STREQ(full, "");
}

TEST(Capi, StatusCodesAreTheReceiversNames) {
  const std::vector<std::pair<quillmar_status, std::string>> names = {
      {QUILLMAR_OK, "ok"},
      {QUILLMAR_MALFORMED, "malformed"},
      {QUILLMAR_INVALID, "invalid"},
      {QUILLMAR_STALE, "stale"},
      {QUILLMAR_FUTURE, "future"},
      {QUILLMAR_REPLAYED, "replayed"},
      {QUILLMAR_KEY, "key"},
      {QUILLMAR_STATE, "state"},
      {QUILLMAR_LOCK, "lock"},
      {QUILLMAR_IO, "io"},
      {QUILLMAR_ARGUMENT, "argument"},
      {QUILLMAR_NO_MEMORY, "no-memory"}};
  for (const auto& [status, name] : names) {
    EXPECT_EQ(quillmar_status_code(status), name);
    EXPECT_EQ(quillmar_status_is_verdict(status) != 0,
              status >= QUILLMAR_MALFORMED && status <= QUILLMAR_REPLAYED);
  }
}

TEST(Capi, MissingDataFileIsIoAfterTheTextIsChecked) {
  const Switch s = firstSwitch();
  const Key key = loadKey(s.key);
  EXPECT_EQ(quillmar_verify_file(key.get(), s.signature.c_str(), "/nonexistent/file", nullptr, 0),
            QUILLMAR_IO);
  EXPECT_EQ(quillmar_verify_file(key.get(), "nope", "/nonexistent/file", nullptr, 0),
            QUILLMAR_MALFORMED);
}

class CapiMaxAge : public ::testing::Test {
 protected:
  void TearDown() override { setVariable("QUILLMAR_SWITCH_MAX_AGE", nullptr); }
  std::string accept(long long maxAge, long long now) {
    const Switch s = firstSwitch();
    const Key key = loadKey(s.key);
    std::filesystem::remove(dir_ / "state");
    quillmar_switch_options options;
    quillmar_switch_options_init(&options);
    options.max_age = maxAge;
    options.now = now;
    const quillmar_status status = (quillmar_accept_switch(
        key.get(), s.signature.c_str(), s.value.c_str(), s.timestamp.c_str(),
        (dir_ / "state").string().c_str(), &options, nullptr, 0));
    return quillmar_status_code(status);
  }
  TempDir dir_;
};

TEST_F(CapiMaxAge, TheVariableCountsOnlyWhenTheCallLeavesTheAgeUnset) {
  const long long hourLater = firstSwitch().now + 3600;
  setVariable("QUILLMAR_SWITCH_MAX_AGE", "7200");
  EXPECT_EQ(accept(QUILLMAR_UNSET, hourLater), "ok");
  EXPECT_EQ(accept(300, hourLater), "stale");
  setVariable("QUILLMAR_SWITCH_MAX_AGE", "07200");
  EXPECT_EQ(accept(QUILLMAR_UNSET, hourLater), "argument");
  EXPECT_EQ(accept(7200, hourLater), "ok");
  setVariable("QUILLMAR_SWITCH_MAX_AGE", "0");
  EXPECT_EQ(accept(QUILLMAR_UNSET, hourLater), "stale");
  for (const char* bad : {"", "-1", " 300", "300s", "1000000000000000000"}) {
    setVariable("QUILLMAR_SWITCH_MAX_AGE", bad);
    EXPECT_EQ(accept(QUILLMAR_UNSET, hourLater), "argument") << bad;
  }
  // A negative clock is the caller's mistake, not a switch's.
  EXPECT_EQ(accept(300, -5), "argument");
}

TEST(CapiThreads, ManyThreadsShareOneKeyAndEachItsOwnState) {
  const Switch s = firstSwitch();
  const Key key = loadKey(s.key);
  TempDir dir;
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      quillmar_switch_options options;
      quillmar_switch_options_init(&options);
      options.now = s.now;
      const std::string state = (dir / ("state" + std::to_string(t))).string();
      for (int i = 0; i < 5; ++i) {
        if (quillmar_check_switch(key.get(), s.signature.c_str(), s.value.c_str(),
                                  s.timestamp.c_str(), nullptr, 0) != QUILLMAR_OK)
          ++failures[t];
        const quillmar_status accepted =
            quillmar_accept_switch(key.get(), s.signature.c_str(), s.value.c_str(),
                                   s.timestamp.c_str(), state.c_str(), &options, nullptr, 0);
        if (accepted != (i == 0 ? QUILLMAR_OK : QUILLMAR_REPLAYED)) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(CapiThreads, ThreadsOnOneStateFileAcceptASwitchOnce) {
  const Switch s = firstSwitch();
  const Key key = loadKey(s.key);
  TempDir dir;
  const std::string state = (dir / "state").string();
  std::vector<std::thread> threads;
  std::vector<quillmar_status> outcomes(6);
  for (std::size_t t = 0; t < outcomes.size(); ++t) {
    threads.emplace_back([&, t] {
      quillmar_switch_options options;
      quillmar_switch_options_init(&options);
      options.now = s.now;
      outcomes[t] =
          quillmar_accept_switch(key.get(), s.signature.c_str(), s.value.c_str(),
                                 s.timestamp.c_str(), state.c_str(), &options, nullptr, 0);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), QUILLMAR_OK), 1);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), QUILLMAR_REPLAYED), 5);
}

}  // namespace
}  // namespace qm::capi_test
