// SPDX-License-Identifier: ISC
// The Windows process calls: environment, clocks and the standard streams.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "support/program.h"

namespace qm::platform {
namespace {

TEST(EnvironmentTest, TellsUnsetFromEmptyAndConvertsToUtf8) {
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
  EXPECT_GE(nanoseconds / 1'000'000'000, seconds);
  EXPECT_LE(nanoseconds / 1'000'000'000, secondsOf(after));
}

TEST(ClockTest, LocalNowIsTheLocalCalendarTime) {
  const std::time_t first = std::time(nullptr);
  const LocalTime now = localNow();
  const std::time_t last = std::time(nullptr);
  bool matched = false;
  for (std::time_t t = first; t <= last && !matched; ++t) {
    const std::tm local = *std::localtime(&t);
    matched = now.year == local.tm_year + 1900 && now.month == local.tm_mon + 1 &&
              now.day == local.tm_mday && now.hour == local.tm_hour && now.minute == local.tm_min &&
              now.second == local.tm_sec;
  }
  EXPECT_TRUE(matched) << now.year << "/" << now.month << "/" << now.day << " " << now.hour << ":"
                       << now.minute << ":" << now.second;
}

// Points standard output at a file for the duration of a test.
class StdoutToFile {
 public:
  explicit StdoutToFile(const std::filesystem::path& path)
      : saved_(GetStdHandle(STD_OUTPUT_HANDLE)),
        file_(CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    SetStdHandle(STD_OUTPUT_HANDLE, file_);
  }
  ~StdoutToFile() {
    SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    CloseHandle(file_);
  }

 private:
  HANDLE saved_;
  HANDLE file_;
};

TEST(StreamTest, StandardOutputGetsTheBytesAsGiven) {
  test::TempDir dir;
  const std::string text("line\nsecond\r\nno end \xc3\xa9\0", 23);
  {
    StdoutToFile redirect(dir / "out.txt");
    writeStdout(text);
    writeStdout("");
  }
  EXPECT_EQ(test::readFile(dir / "out.txt"), text);
}

TEST(StreamTest, WritingWithoutStandardOutputIsSilent) {
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  for (HANDLE none : {INVALID_HANDLE_VALUE, HANDLE(nullptr)}) {
    SetStdHandle(STD_OUTPUT_HANDLE, none);
    writeStdout("lost\n");
  }
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
}

}  // namespace
}  // namespace qm::platform
