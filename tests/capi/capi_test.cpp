// SPDX-License-Identifier: ISC
// The C interface's own manners: statuses for bad pointers, the message
// buffer, key sets, the options' zero form and growth, an environment the
// library ignores, and many threads on one key set.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "capi_fixture.h"

namespace qm::capi_test {
namespace {

// The first switch of the table: fresh at its `now`.
struct Switch {
  // Kept as strings that own their text, since the tests hand c_str() pointers to the C functions
  // and these last only as long as the Switch.
  std::string key, signature, value, timestamp;
  long long now;
};

// Relies on the table having at least one row, as front() on an empty list is undefined. The tests
// that use the result also need it to be a valid switch.
Switch firstSwitch() {
  const auto row = table("switches.json").items.front();
  return {row["key"].str(), row["signature"].str(), row["value"].str(), row["timestamp"].str(),
          std::stoll(row["now"].text)};
}

// Sets only the bit for the clock, so the other fields are zero and count as not given. A fixed
// clock keeps the outcome the same on whatever day the tests run.
quillmar_switch_options at(long long now) {
  quillmar_switch_options options = {};
  options.fields = QUILLMAR_OPTION_NOW;
  options.now = now;
  return options;
}

TEST(Capi, VersionOfTheLibraryIsTheHeaders) {
  EXPECT_STREQ(quillmar_receiver_version(), QUILLMAR_RECEIVER_VERSION);
  // Compares a single character, so it fits a major version of one digit.
  EXPECT_EQ(std::to_string(QUILLMAR_RECEIVER_VERSION_MAJOR),
            std::string(QUILLMAR_RECEIVER_VERSION).substr(0, 1));
}

TEST(Capi, NullPointersAreArgumentErrors) {
  const Switch s = firstSwitch();
  const Keys key = loadKey(s.key);
  const char* sig = s.signature.c_str();
  const char* ts = s.timestamp.c_str();
  quillmar_keys* none = nullptr;
  // Each call has one required pointer missing and the others usable where it can, so the status
  // points at that one. Messages go to a null buffer of size 0, which is allowed and leaves just
  // the status.
  EXPECT_EQ(quillmar_keys_from_pem(nullptr, 5, &none, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_keys_from_pem("x", 1, nullptr, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_keys_from_file(nullptr, &none, nullptr, 0), QUILLMAR_ARGUMENT);
  // The failed calls left the output pointer alone or null, so there is no key set to free.
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(quillmar_keys_add_file(nullptr, "x", nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_keys_add_pem(key.get(), nullptr, 3, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_verify_bytes(nullptr, sig, "", 0, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_verify_bytes(key.get(), nullptr, "", 0, nullptr, 0), QUILLMAR_ARGUMENT);
  // Null data is refused here because the length is 3, not 0.
  EXPECT_EQ(quillmar_verify_bytes(key.get(), sig, nullptr, 3, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_verify_file(key.get(), sig, nullptr, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_verify_digest(key.get(), sig, nullptr, 32, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_verify_update(nullptr, "x", 1), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_verify_finish(nullptr, nullptr, 0), QUILLMAR_ARGUMENT);
  // These two return nothing, so the check is simply that null does no harm, as with free().
  quillmar_verify_abandon(nullptr);
  quillmar_keys_free(nullptr);
  EXPECT_EQ(quillmar_check_switch(key.get(), sig, nullptr, ts, nullptr, 0), QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_check_switch(key.get(), sig, "false", nullptr, nullptr, 0), QUILLMAR_ARGUMENT);
  // A NULL pointer comes before every verdict, as the header lists it.
  EXPECT_EQ(quillmar_accept_switch(nullptr, sig, "maybe", "x", "state", nullptr, nullptr, 0),
            QUILLMAR_ARGUMENT);
  EXPECT_EQ(quillmar_accept_switch(key.get(), sig, "false", ts, nullptr, nullptr, nullptr, 0),
            QUILLMAR_ARGUMENT);
  // A bad signature is still the verdict, before the missing path.
  EXPECT_EQ(quillmar_accept_switch(key.get(), sig, "true", ts, nullptr, nullptr, nullptr, 0),
            QUILLMAR_INVALID);
  EXPECT_EQ(quillmar_keys_curve(nullptr, 0), nullptr);
  // The set has one key, so index 0 is the last valid one and index 1 yields null instead of
  // reading past the end.
  EXPECT_EQ(quillmar_keys_curve(key.get(), 1), nullptr);
  EXPECT_STREQ(quillmar_keys_curve(key.get(), 0), "P-256");
  EXPECT_EQ(quillmar_keys_count(nullptr), 0U);
}

TEST(Capi, MessagesAreCutVisiblyAndNeverPastTheMaximum) {
  const Switch s = firstSwitch();
  const Keys key = loadKey(s.key);
  char message[10];
  // Filled with x beforehand, so that a missing terminator or an untouched buffer would show.
  std::memset(message, 'x', sizeof message);
  EXPECT_EQ(quillmar_verify_bytes(key.get(), "zz", "", 0, message, sizeof message),
            QUILLMAR_MALFORMED);
  // Ten bytes hold nine characters and the terminator: six of the text, then three dots.
  EXPECT_STREQ(message, "malfor...");
  char small[3] = {'x', 'x', 'x'};
  EXPECT_EQ(quillmar_verify_bytes(key.get(), "zz", "", 0, small, sizeof small), QUILLMAR_MALFORMED);
  // With room for two characters there is no text at all, only as many dots as fit. A buffer of
  // one byte gets just the terminator.
  EXPECT_STREQ(small, "..");
  char one[1] = {'x'};
  EXPECT_EQ(quillmar_verify_bytes(key.get(), "zz", "", 0, one, 1), QUILLMAR_MALFORMED);
  EXPECT_EQ(one[0], '\0');
  // Exactly the size needed: whole.
  char exact[sizeof "malformed signature text"];
  // The array is 25 bytes, 24 characters plus the terminator, so nothing is cut. One byte less
  // would bring the dots.
  EXPECT_EQ(quillmar_verify_bytes(key.get(), "zz", "", 0, exact, sizeof exact), QUILLMAR_MALFORMED);
  EXPECT_STREQ(exact, "malformed signature text");
  char full[64];
  EXPECT_EQ(quillmar_check_switch(key.get(), s.signature.c_str(), s.value.c_str(),
                                  s.timestamp.c_str(), full, sizeof full),
            QUILLMAR_OK);
  // The array was never initialised, so this holds only because success writes an empty string
  // too.
  EXPECT_STREQ(full, "");
  // A path longer than the maximum: the line stops at QUILLMAR_MESSAGE_MAX,
  // marked, on a character's edge, however large the buffer.
  const std::string path = "/nonexistent/" + std::string(3000, 'e') + "\xc3\xa9.pem";
  // Four times the maximum, so the cut must come from the library's own limit and not from the
  // buffer size.
  std::vector<char> large(4 * QUILLMAR_MESSAGE_MAX, 'x');
  quillmar_keys* none = nullptr;
  // A key file that cannot be opened counts as a key error, unlike a missing data file, which is
  // QUILLMAR_IO.
  EXPECT_EQ(quillmar_keys_from_file(path.c_str(), &none, large.data(), large.size()), QUILLMAR_KEY);
  const std::string got(large.data());
  EXPECT_EQ(got.size(), QUILLMAR_MESSAGE_MAX - 1);
  EXPECT_TRUE(got.ends_with("...")) << got;
}

TEST(Capi, StatusesAreInBlocksAndOnlyOkIsAccepted) {
  // The numbers are checked as well as the names because compiled callers depend on them: verdicts
  // start at 100, errors at 200. The last two values belong to no status and must come back as
  // unknown.
  const std::vector<std::tuple<quillmar_status, std::string, int>> names = {
      {QUILLMAR_OK, "ok", 0},
      {QUILLMAR_MALFORMED, "malformed", 100},
      {QUILLMAR_INVALID, "invalid", 101},
      {QUILLMAR_STALE, "stale", 102},
      {QUILLMAR_FUTURE, "future", 103},
      {QUILLMAR_REPLAYED, "replayed", 104},
      {QUILLMAR_KEY, "key", 200},
      {QUILLMAR_STATE, "state", 201},
      {QUILLMAR_LOCK, "lock", 202},
      {QUILLMAR_IO, "io", 203},
      {QUILLMAR_ARGUMENT, "argument", 204},
      {QUILLMAR_NO_MEMORY, "no-memory", 205},
      {QUILLMAR_INTERNAL, "internal", 206},
      {static_cast<quillmar_status>(1), "unknown", 1},
      {static_cast<quillmar_status>(150), "unknown", 150}};
  for (const auto& [status, name, number] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(static_cast<int>(status), number);
    EXPECT_EQ(quillmar_status_code(status), name);
    EXPECT_EQ(quillmar_status_is_accepted(status) != 0, status == QUILLMAR_OK);
    // Verdicts are the closed range 100 to 104. Whatever is neither OK nor in it counts as an
    // error, so the unassigned 1 and 150 do as well, and neither is accepted.
    const bool verdict = status >= QUILLMAR_MALFORMED && status <= QUILLMAR_REPLAYED;
    EXPECT_EQ(quillmar_status_is_error(status) != 0, status != QUILLMAR_OK && !verdict);
  }
}

TEST(Capi, MissingDataFileIsIoAfterTheTextIsChecked) {
  const Switch s = firstSwitch();
  const Keys key = loadKey(s.key);
  EXPECT_EQ(quillmar_verify_file(key.get(), s.signature.c_str(), "/nonexistent/file", nullptr, 0),
            QUILLMAR_IO);
  // The same missing file with a bad signature text gives malformed, so the text is parsed before
  // the file is opened.
  EXPECT_EQ(quillmar_verify_file(key.get(), "nope", "/nonexistent/file", nullptr, 0),
            QUILLMAR_MALFORMED);
}

TEST(CapiKeySets, ASignatureHoldsWhenAnyKeyOfTheSetMadeIt) {
  const auto rows = table("signatures.json").items;
  // The result is dereferenced at once, so the table must keep a valid row signed with this P-384
  // key.
  const auto byP384 = *std::find_if(rows.begin(), rows.end(), [](const auto& row) {
    return row["key"].str() == "keys/p384.pem" && row["expect"].str() == "valid";
  });
  const std::string data = readFile(testdata(byP384["data"].str()));
  const std::string signature = byP384["signature"].str();
  // Takes the set as a parameter and returns the status name, so the same signature can be tried
  // again each time the set grows.
  const auto verify = [&](const quillmar_keys* keys) {
    return quillmar_status_code(
        quillmar_verify_bytes(keys, signature.c_str(), data.data(), data.size(), nullptr, 0));
  };
  // A key on another curve makes the signature invalid, not an error. The next key added has the
  // right curve but is the wrong key, and the verdict stays the same.
  const Keys keys = loadKey("keys/p256.pem");
  EXPECT_STREQ(verify(keys.get()), "invalid");
  const std::string other = testdata("keys/other-p384.pem").string();
  EXPECT_EQ(quillmar_keys_add_file(keys.get(), other.c_str(), nullptr, 0), QUILLMAR_OK);
  EXPECT_STREQ(verify(keys.get()), "invalid");
  // A key refused leaves the set as it was.
  const std::string rsa = readFile(testdata("keys/rsa.pem"));
  EXPECT_EQ(quillmar_keys_add_pem(keys.get(), rsa.data(), rsa.size(), nullptr, 0), QUILLMAR_KEY);
  EXPECT_EQ(quillmar_keys_count(keys.get()), 2U);
  const std::string p384 = readFile(testdata("keys/p384.pem"));
  EXPECT_EQ(quillmar_keys_add_pem(keys.get(), p384.data(), p384.size(), nullptr, 0), QUILLMAR_OK);
  EXPECT_EQ(quillmar_keys_count(keys.get()), 3U);
  // Index 2 is the key added last: keys keep the order in which they were added, and the refused
  // RSA key took no place.
  EXPECT_STREQ(quillmar_keys_curve(keys.get(), 2), "P-384");
  EXPECT_STREQ(verify(keys.get()), "ok");
  // In pieces too; the verifier keeps its own copy of the set.
  quillmar_verifier* verifier = nullptr;
  // ASSERT, because without a verifier the two calls below would have nothing to work on.
  ASSERT_EQ(quillmar_verify_begin(keys.get(), signature.c_str(), &verifier, nullptr, 0),
            QUILLMAR_OK);
  ASSERT_EQ(quillmar_verify_update(verifier, data.data(), data.size()), QUILLMAR_OK);
  EXPECT_EQ(quillmar_verify_finish(verifier, nullptr, 0), QUILLMAR_OK);
  // A malformed text is malformed whatever the set holds.
  EXPECT_STREQ(quillmar_status_code(quillmar_verify_bytes(keys.get(), "zz", "", 0, nullptr, 0)),
               "malformed");
}

TEST(CapiKeySets, ASwitchIsAcceptedWithTheKeyThatSignedIt) {
  const Switch s = firstSwitch();
  // Starts with a key that did not sign the switch, so the first attempt has to fail.
  const Keys keys = loadKey("keys/other-p256.pem");
  TempDir dir;
  const std::string state = (dir / "state").string();
  const quillmar_switch_options options = at(s.now);
  const auto accept = [&] {
    return quillmar_accept_switch(keys.get(), s.signature.c_str(), s.value.c_str(),
                                  s.timestamp.c_str(), state.c_str(), &options, nullptr, 0);
  };
  EXPECT_EQ(accept(), QUILLMAR_INVALID);
  // A rejected switch must not create the state file; otherwise a forged one could leave a mark
  // that affects a genuine one later.
  EXPECT_FALSE(std::filesystem::exists(state));
  const std::string key = testdata(s.key).string();
  ASSERT_EQ(quillmar_keys_add_file(keys.get(), key.c_str(), nullptr, 0), QUILLMAR_OK);
  // Checking records nothing: the accept that follows still succeeds. Only that accept uses the
  // switch up, and the next one is a replay.
  EXPECT_EQ(quillmar_check_switch(keys.get(), s.signature.c_str(), s.value.c_str(),
                                  s.timestamp.c_str(), nullptr, 0),
            QUILLMAR_OK);
  EXPECT_EQ(accept(), QUILLMAR_OK);
  EXPECT_EQ(accept(), QUILLMAR_REPLAYED);
}

// Accepting the first switch with the options given, against a fresh state.
class CapiOptions : public ::testing::Test {
 protected:
  // Removes the state before each call, since a second accept of the same switch would otherwise
  // be replayed and hide what the options did. It calls the function with the trailing underscore
  // so that a test can choose the size of the options itself.
  std::string accept(const quillmar_switch_options* options, std::size_t size) {
    std::filesystem::remove(dir_ / "state");
    return quillmar_status_code(quillmar_accept_switch_(
        key_.get(), s_.signature.c_str(), s_.value.c_str(), s_.timestamp.c_str(),
        (dir_ / "state").string().c_str(), options, size, nullptr, 0));
  }
  std::string accept(const quillmar_switch_options& options) {
    return accept(&options, sizeof options);
  }
  // The declaration order matters: timestamp_ and key_ are initialised from s_, and members are
  // initialised in the order they are declared.
  const Switch s_ = firstSwitch();
  const long long timestamp_ = std::stoll(s_.timestamp);
  const Keys key_ = loadKey(s_.key);
  TempDir dir_;
};

TEST_F(CapiOptions, AFieldCountsOnlyWithItsBitAndZeroStaysAValue) {
  // The defaults: 300 seconds either way.
  EXPECT_EQ(accept(at(timestamp_ + 300)), "ok");
  // Both limits are inclusive: an age of 300 seconds passes and 301 does not, and the same holds
  // for a stamp ahead of the clock.
  EXPECT_EQ(accept(at(timestamp_ + 301)), "stale");
  EXPECT_EQ(accept(at(timestamp_ - 300)), "ok");
  EXPECT_EQ(accept(at(timestamp_ - 301)), "future");
  quillmar_switch_options options = at(timestamp_ + 1);
  options.max_age = 0;  // no bit: the default still
  EXPECT_EQ(accept(options), "ok");
  // With its bit set the zero counts: an age of 1 second is over a limit of 0, while an age of 0
  // still passes.
  options.fields |= QUILLMAR_OPTION_MAX_AGE;
  EXPECT_EQ(accept(options), "stale");
  options.now = timestamp_;
  EXPECT_EQ(accept(options), "ok");
  // Starts again from fresh options with the clock one second behind the stamp. The allowance is
  // zero and now has its bit, so one second ahead is already too much.
  options = at(timestamp_ - 1);
  options.fields |= QUILLMAR_OPTION_CLOCK_ALLOWANCE;
  EXPECT_EQ(accept(options), "future");
  options.fields |= QUILLMAR_OPTION_MAX_AGE;
  options.max_age = -1;
  // The switch would also be from the future here, but the bad option is reported first.
  EXPECT_EQ(accept(options), "argument");
  // A negative clock is the caller's mistake, not a switch's.
  EXPECT_EQ(accept(at(-5)), "argument");
}

TEST_F(CapiOptions, AllZeroMeansTheDefaultsAndTheSystemClock) {
  // Against the system's clock this old switch is stale, whatever the zero
  // fields would say as values (a clock of 1970 would make it future).
  const quillmar_switch_options zero = {};
  EXPECT_EQ(accept(zero), "stale");
  // Null with size 0 stands for no options and acts like the all-zero struct.
  EXPECT_EQ(accept(nullptr, 0), "stale");
  quillmar_switch_options ageless = {};
  ageless.fields = QUILLMAR_OPTION_MAX_AGE;
  // Large enough for any real age, so the old switch passes on the system clock. This shows that
  // the age limit alone made it stale above.
  ageless.max_age = 999'999'999'999;
  EXPECT_EQ(accept(ageless), "ok");
}

TEST_F(CapiOptions, TheSizeGivenIsReadAndNoFurther) {
  // Plays a caller built with a later, larger struct: the known options come first and an extra
  // field follows.
  struct Longer {
    quillmar_switch_options first;
    std::int64_t later;
  };
  Longer longer = {at(timestamp_), 0};
  // The extra bytes are zero, which means not used, so the longer struct is accepted.
  EXPECT_EQ(accept(&longer.first, sizeof longer), "ok");
  // A later field this library does not know, set: refused, not ignored.
  longer.later = 7;
  EXPECT_EQ(accept(&longer.first, sizeof longer), "argument");
  quillmar_switch_options options = at(timestamp_);
  // One byte short is refused outright and not padded. Size 0 is refused too when the pointer is
  // not null.
  EXPECT_EQ(accept(&options, sizeof options - 1), "argument");
  EXPECT_EQ(accept(&options, 0), "argument");
  // Bit 3, value 8, is an option the library does not know, and it is refused although the size is
  // right.
  options.fields |= UINT64_C(1) << 3;
  EXPECT_EQ(accept(options), "argument");
}

TEST_F(CapiOptions, TheEnvironmentChangesNothing) {
  // Each value would show if it were read: 7200 would let the switch that is 3600 seconds old
  // pass, and 0 would make the one that is 1 second old stale. The variable is removed after the
  // loop so that later tests in this process do not inherit it.
  for (const char* setting : {"7200", "0", "bad"}) {
    SCOPED_TRACE(setting);
#ifdef _WIN32
    ::SetEnvironmentVariableA("QUILLMAR_SWITCH_MAX_AGE", setting);
#else
    ::setenv("QUILLMAR_SWITCH_MAX_AGE", setting, 1);
#endif
    EXPECT_EQ(accept(at(timestamp_ + 3600)), "stale");
    EXPECT_EQ(accept(at(timestamp_ + 1)), "ok");
  }
#ifdef _WIN32
  ::SetEnvironmentVariableA("QUILLMAR_SWITCH_MAX_AGE", nullptr);
#else
  ::unsetenv("QUILLMAR_SWITCH_MAX_AGE");
#endif
}

TEST(CapiThreads, ManyThreadsShareOneKeySetAndEachItsOwnState) {
  const Switch s = firstSwitch();
  const Keys key = loadKey(s.key);
  TempDir dir;
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element and no lock is needed. The
  // results are asserted after the join, in the main thread.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index t is captured by value because the loop changes it while the threads run; the rest
    // is shared by reference and outlives them.
    threads.emplace_back([&, t] {
      const quillmar_switch_options options = at(s.now);
      const std::string state = (dir / ("state" + std::to_string(t))).string();
      for (int i = 0; i < 5; ++i) {
        if (quillmar_check_switch(key.get(), s.signature.c_str(), s.value.c_str(),
                                  s.timestamp.c_str(), nullptr, 0) != QUILLMAR_OK)
          ++failures[t];
        const quillmar_status accepted =
            quillmar_accept_switch(key.get(), s.signature.c_str(), s.value.c_str(),
                                   s.timestamp.c_str(), state.c_str(), &options, nullptr, 0);
        // The state file lasts through the five rounds, so the first accept succeeds and the other
        // four are replays. The check before it succeeds every time.
        if (accepted != (i == 0 ? QUILLMAR_OK : QUILLMAR_REPLAYED)) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(CapiThreads, ThreadsOnOneStateFileAcceptASwitchOnce) {
  const Switch s = firstSwitch();
  const Keys key = loadKey(s.key);
  TempDir dir;
  const std::string state = (dir / "state").string();
  std::vector<std::thread> threads;
  // The slots start as 0, which is QUILLMAR_OK, so a thread that failed to store its outcome would
  // be counted as an accept and break the count below.
  std::vector<quillmar_status> outcomes(6);
  for (std::size_t t = 0; t < outcomes.size(); ++t) {
    threads.emplace_back([&, t] {
      const quillmar_switch_options options = at(s.now);
      outcomes[t] =
          quillmar_accept_switch(key.get(), s.signature.c_str(), s.value.c_str(),
                                 s.timestamp.c_str(), state.c_str(), &options, nullptr, 0);
    });
  }
  // The outcomes may be read only after every thread has been joined.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), QUILLMAR_OK), 1);
  // One accept and five replays make up all six, so no thread may give up with a lock or state
  // error: those that come late must wait and then see the recorded switch.
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), QUILLMAR_REPLAYED), 5);
}

}  // namespace
}  // namespace qm::capi_test
