// SPDX-License-Identifier: ISC
// The arithmetic library's memory: a request that cannot be met ends the run
// with one fixed line, written without taking any memory.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdint>
#include <string>

#include "crypto/memory.h"

namespace qm::crypto {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

#ifndef _WIN32
TEST(CryptoMemory, ARequestThatCannotBeMetEndsTheRunWithOneFixedLine) {
  // The sanitizer's allocator reports such a request itself.
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator answers for malloc";
  // No system gives half the address space in one block.
  EXPECT_EXIT((void)memory::allocate(SIZE_MAX / 2), ::testing::KilledBySignal(SIGABRT),
              "^quillmar: out of memory\n$");
}

TEST(CryptoMemory, TheLineIsWrittenByteForByte) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator answers for malloc";
  // A death test's pattern is matched against a C string, blind to a NUL
  // written after the line: here every byte the child writes is read.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipeEnds[1], 2);
    ::close(pipeEnds[0]);
    (void)memory::allocate(SIZE_MAX / 2);
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string written;
  char chunk[256];
  for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
    written.append(chunk, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  EXPECT_EQ(written, std::string("quillmar: out of memory\n"));
}
#endif

}  // namespace
}  // namespace qm::crypto
