// SPDX-License-Identifier: ISC
// What the code makes of the random source's answers: short ones and
// interruptions are asked again, failures are the error, and scalars outside
// 1..n−1 are drawn again.
#include <gtest/gtest.h>

#include <cerrno>
#include <numeric>

#include "crypto/crypto.h"
#include "platform/platform.h"
#include "scripted_random.h"

namespace qm {
namespace {

using test::RandomAnswer;

std::vector<std::uint8_t> counting(std::size_t size, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

TEST(FillRandom, AsksAgainAfterShortAnswersAndInterruptions) {
  // 3 + 0 + 1 + interruption + the rest: the buffer holds the bytes in order.
  const auto whole = counting(40, 1);
  test::scriptRandom({{{whole.begin(), whole.begin() + 3}},
                      {{}},
                      {{whole.begin() + 3, whole.begin() + 4}},
                      {{}, EINTR},
                      {{whole.begin() + 4, whole.end()}}});
  std::vector<std::uint8_t> buffer(40, 0);
  ASSERT_TRUE(platform::fillRandom(buffer));
  EXPECT_EQ(buffer, whole);
  EXPECT_EQ(test::randomRequests(), 5u);
  EXPECT_TRUE(test::scriptUsedUp());
}

TEST(FillRandom, AFailureAfterAShortAnswerIsTheError) {
  test::scriptRandom({{counting(5, 1)}, {{}, EIO}});
  std::vector<std::uint8_t> buffer(32, 0);
  const auto filled = platform::fillRandom(buffer);
  ASSERT_FALSE(filled);
  EXPECT_EQ(filled.error().message, "random source: input/output error");
}

TEST(RandomScalar, DrawsAgainUntilTheCandidateIsBetweenOneAndNMinusOne) {
  for (const auto curve :
       {crypto::Curve::p224, crypto::Curve::p256, crypto::Curve::p384, crypto::Curve::p521}) {
    SCOPED_TRACE(static_cast<int>(curve));
    const std::size_t size = crypto::curveSize(curve);
    const crypto::Bytes& n = crypto::curveOrder(curve);
    crypto::Bytes nMinusOne = n;
    nMinusOne.back() = static_cast<std::uint8_t>(nMinusOne.back() - 1);  // no order ends in 00
    // n, all ones (above n after P-521's top bits are dropped too), zero,
    // then the largest scalar there is.
    test::scriptRandom({{n}, {crypto::Bytes(size, 0xFF)}, {crypto::Bytes(size, 0)}, {nMinusOne}});
    const auto d = crypto::randomScalar(curve);
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(crypto::Bytes(d->begin(), d->end()), nMinusOne);
    EXPECT_EQ(test::randomRequests(), 4u);
  }
}

}  // namespace
}  // namespace qm
