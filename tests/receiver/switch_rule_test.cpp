// SPDX-License-Identifier: ISC
// The switch rule's edges that the shared table leaves to each receiver: the
// range of the numbers and the order of the freshness checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "receiver/switch_rule.h"

namespace qm::receiver {
namespace {

TEST(SwitchRule, TimeStampsInBothForms) {
  EXPECT_EQ(readTimestamp("999999999999999999").value(), 999'999'999'999'999'999);
  EXPECT_EQ(readTimestamp("1").value(), 1);
  for (const char* bad : {"", "0", "01", "1000000000000000000", "12a", "\xd9\xa1", "1 "})
    EXPECT_EQ(readTimestamp(bad).error().code, Code::malformed) << bad;
  EXPECT_TRUE(checkTimestamp(kTimestampLimit - 1));
  for (std::int64_t bad :
       {std::int64_t{0}, std::int64_t{-1}, kTimestampLimit,
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()})
    EXPECT_FALSE(checkTimestamp(bad)) << bad;
  EXPECT_EQ(switchMessage("true", 1797477547), "true1797477547");
}

TEST(SwitchRule, FreshnessChecksTheFutureThenTheLastThenTheAge) {
  constexpr std::int64_t t = 1797525650;
  EXPECT_EQ(freshnessRefusal(t, t, t - 301, 300, 300)->code, Code::future);
  EXPECT_EQ(freshnessRefusal(t, t, t + 301, 300, 300)->code, Code::replayed);
  EXPECT_EQ(freshnessRefusal(t, t, t, 300, 300)->message,
            "not newer than the last accepted switch (1797525650)");
  EXPECT_EQ(freshnessRefusal(t, t - 1, t + 301, 300, 300)->code, Code::stale);
  EXPECT_FALSE(freshnessRefusal(t, std::nullopt, t + 300, 300, 0));
  // Extreme settings neither overflow nor accept a switch wrongly.
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(freshnessRefusal(t, std::nullopt, most, most, most));
  EXPECT_EQ(freshnessRefusal(t, std::nullopt, most, 0, most)->code, Code::stale);
  EXPECT_EQ(freshnessRefusal(kTimestampLimit - 1, std::nullopt, 0, most, 0)->code, Code::future);
}

}  // namespace
}  // namespace qm::receiver
