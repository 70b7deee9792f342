// SPDX-License-Identifier: ISC
// Linked in place of the platform's random source (src/platform/random_source.h).
#include "scripted_random.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "platform/random_source.h"

namespace qm::test {

namespace {

// Serves requests for random bytes from a queue that a test fills, and turns to the kernel once
// that queue is empty. scriptRandom loads the queue and zeroes the counter; each requestRandom
// call then counts itself and takes one answer off the front.
std::deque<RandomAnswer>& script() {
  static std::deque<RandomAnswer> answers;
  return answers;
}

std::size_t requests = 0;

}  // namespace

void scriptRandom(std::vector<RandomAnswer> answers) {
  script().assign(answers.begin(), answers.end());
  requests = 0;
}

std::size_t randomRequests() { return requests; }
bool scriptUsedUp() { return script().empty(); }

}  // namespace qm::test

namespace qm::platform {

long requestRandom(std::uint8_t* buffer, std::size_t size) {
  auto& answers = test::script();
  ++test::requests;
  if (answers.empty()) return ::getrandom(buffer, size, 0);
  const test::RandomAnswer answer = answers.front();
  answers.pop_front();
  if (answer.error != 0) {
    errno = answer.error;
    return -1;
  }
  // A request for 32 bytes met by an answer of 20 returns 20, a short read; the surplus of a
  // longer answer is dropped with it.
  const std::size_t given = std::min(size, answer.bytes.size());
  std::copy_n(answer.bytes.begin(), given, buffer);
  return static_cast<long>(given);
}

}  // namespace qm::platform
