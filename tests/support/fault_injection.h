// SPDX-License-Identifier: ISC
// Whether system calls can be made to fail under strace here: the fault
// tests of the program and of the receiver core skip when they cannot.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/program.h"

namespace qm::test {

// The sanitizer build is linked dynamically, and the loader and the
// sanitizer runtime make system calls of their own that the injected
// failures hit ("error while loading shared libraries", "LeakSanitizer has
// encountered a fatal error"): those failures are not the program's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Why the fault tests cannot run here, or empty when they can.
inline std::string whyNoFaultInjection() {
  if (kSanitized) return "system call injection and the sanitizer runtime do not mix";
  if (const char* launcher = std::getenv("QUILLMAR_TEST_LAUNCHER"); launcher && *launcher)
    return "the program runs under a launcher";
  const auto probe =
      runCommand({"strace", "-qq", "-o", "/dev/null", "-e", "inject=chdir:error=EIO", "true"});
  if (probe.status != 0) return "strace cannot trace and inject here: " + probe.err;
  return {};
}

}  // namespace qm::test

#define SKIP_WITHOUT_STRACE()                                                    \
  if (const std::string why = ::qm::test::whyNoFaultInjection(); !why.empty()) { \
    GTEST_SKIP() << "fault tests skipped: " << why;                              \
  }
