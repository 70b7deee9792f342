// SPDX-License-Identifier: ISC
// The library must never write to standard error on its own, not even for an
// unprivileged process that may not lock memory: standard error belongs to
// the failure line alone.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "crypto/crypto.h"
#include "crypto_test_support.h"

namespace qm::crypto {
namespace {

// Runs in a fresh process (the death test re-executes this binary), so
// nothing the library does once per process has happened there yet.
void useTheLibraryAsAnUnprivilegedUser() {
  const rlimit noLocking{0, 0};
  if (::setrlimit(RLIMIT_MEMLOCK, &noLocking) != 0) std::_Exit(2);
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
  auto d = randomScalar(Curve::p256);
  if (!d) std::_Exit(5);
  auto q = multiplyBase(Curve::p256, *d);
  const Digest digest = test::digestOf("quiet");
  auto sig = sign(Curve::p256, *d, digest);
  if (!q || !sig || !verify(Curve::p256, *q, digest, sig->r, sig->s)) std::_Exit(6);
  std::exit(0);
}

TEST(CryptoLibrary, WritesNothingToStandardErrorWithoutLockableMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(useTheLibraryAsAnUnprivilegedUser(), ::testing::ExitedWithCode(0),
              ::testing::Matcher<const std::string&>(::testing::Eq(std::string())));
}

}  // namespace
}  // namespace qm::crypto
