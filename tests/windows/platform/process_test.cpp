// SPDX-License-Identifier: ISC
// The Windows process calls: environment, clocks and the standard streams.
#include <windows.h>
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "support/program.h"

namespace qm::platform {
namespace {

// Checks the program's own calls against Windows and the C runtime: the test sets up or reads the
// same state by another route and compares. The environment and the standard handles belong to the
// whole process, so a test that changes them has to put them back. For the streams StreamToFile
// does this: it swaps a handle for a file while a block runs, and the file is read after the block
// has ended.
TEST(EnvironmentTest, TellsUnsetFromEmptyAndConvertsToUtf8) {
  // Long enough that a read through a short fixed buffer would cut it or fail.
  const std::wstring longValue(1000, L'x');
  const struct {
    const wchar_t* value;  // nullptr: not set
    std::optional<std::string> expected;
  } cases[] = {
      {nullptr, std::nullopt},
      {L"", std::string()},
      {L"1", std::string("1")},
      {L"v\u00e4rde \u20ac", std::string("v\xc3\xa4rde \xe2\x82\xac")},
      {longValue.c_str(), std::string(1000, 'x')},
  };
  for (const auto& c : cases) {
    // A null value removes the variable, which makes the unset case; an empty string leaves it
    // set.
    ASSERT_TRUE(SetEnvironmentVariableW(L"_CLI_ZSH_AUTOCOMPLETE_HACK", c.value));
    EXPECT_EQ(environment("_CLI_ZSH_AUTOCOMPLETE_HACK"), c.expected)
        << (c.expected ? *c.expected : std::string("(unset)"));
  }
  SetEnvironmentVariableW(L"_CLI_ZSH_AUTOCOMPLETE_HACK", nullptr);
}

TEST(ClockTest, UnixTimeCountsFrom1970) {
  const auto before = std::chrono::system_clock::now();
  const std::int64_t seconds = unixSeconds();
  const std::int64_t nanoseconds = unixNanoseconds();
  const auto after = std::chrono::system_clock::now();
  const auto secondsOf = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(seconds, secondsOf(before));
  EXPECT_LE(seconds, secondsOf(after));
  // The nanoseconds were read after the seconds, so cut down to whole seconds they can be equal or
  // later, never earlier, as long as the clock is not set back meanwhile.
  EXPECT_GE(nanoseconds / 1'000'000'000, seconds);
  EXPECT_LE(nanoseconds / 1'000'000'000, secondsOf(after));
}

TEST(ClockTest, LocalNowIsTheLocalCalendarTime) {
  // The C runtime takes its zone from TZ when that is set (Wine passes on the
  // Unix one, in Unix syntax); unset, it asks Windows, as the program does.
  _putenv("TZ=");
  _tzset();
  const std::time_t first = std::time(nullptr);
  const LocalTime now = localNow();
  const std::time_t last = std::time(nullptr);
  bool matched = false;
  // The second may change between the readings, so each second from first to last is tried and one
  // match is enough.
  for (std::time_t t = first; t <= last && !matched; ++t) {
    // Copied at once, since localtime returns a pointer to storage that it uses again.
    const std::tm local = *std::localtime(&t);
    matched = now.year == local.tm_year + 1900 && now.month == local.tm_mon + 1 &&
              now.day == local.tm_mday && now.hour == local.tm_hour && now.minute == local.tm_min &&
              now.second == local.tm_sec;
  }
  EXPECT_TRUE(matched) << now.year << "/" << now.month << "/" << now.day << " " << now.hour << ":"
                       << now.minute << ":" << now.second;
}

// Points a standard stream at a file for the duration of a test.
class StreamToFile {
 public:
  // The old handle is saved while the members are initialised, before the body replaces it; this
  // relies on stream_ being declared first.
  StreamToFile(DWORD stream, const std::filesystem::path& path, DWORD access = GENERIC_WRITE,
               DWORD disposition = CREATE_ALWAYS)
      : stream_(stream),
        saved_(GetStdHandle(stream)),
        file_(CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {
    SetStdHandle(stream_, file_);
  }
  // The old handle goes back before the file is closed, so the stream never refers to a closed
  // handle.
  ~StreamToFile() {
    SetStdHandle(stream_, saved_);
    CloseHandle(file_);
  }
  // A copy would restore the stream and close the file a second time.
  StreamToFile(const StreamToFile&) = delete;
  StreamToFile& operator=(const StreamToFile&) = delete;

 private:
  DWORD stream_;
  HANDLE saved_;
  HANDLE file_;
};

TEST(StreamTest, StandardOutputGetsTheBytesAsGiven) {
  test::TempDir dir;
  // The length is given because the text ends in a zero byte that must be written too: 5 + 8 + 7 +
  // 2 + 1 = 23.
  const std::string text("line\nsecond\r\nno end \xc3\xa9\0", 23);
  {
    StreamToFile redirect(STD_OUTPUT_HANDLE, dir / "out.txt");
    writeStdout(text);
    writeStdout("");
  }
  EXPECT_EQ(test::readFile(dir / "out.txt"), text);
}

TEST(StreamTest, StandardOutputThatCannotBeWrittenIsNeverReported) {
  test::TempDir dir;
  test::writeFile(dir / "read-only.txt", "kept");
  {
    // Standard error is caught around all the failing writes, so any message about them would land
    // in err.txt.
    StreamToFile errors(STD_ERROR_HANDLE, dir / "err.txt");
    {
      // A handle open for reading only: every write to it fails.
      StreamToFile readOnly(STD_OUTPUT_HANDLE, dir / "read-only.txt", GENERIC_READ, OPEN_EXISTING);
      writeStdout("lost\n");
    }
    const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    // A process may have no usable standard output in two ways: an invalid handle or a null one.
    for (HANDLE none : {INVALID_HANDLE_VALUE, HANDLE(nullptr)}) {
      SetStdHandle(STD_OUTPUT_HANDLE, none);
      writeStdout("lost\n");
    }
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
  }
  EXPECT_EQ(test::readFile(dir / "read-only.txt"), "kept");
  EXPECT_EQ(test::readFile(dir / "err.txt"), "");
}

}  // namespace
}  // namespace qm::platform
