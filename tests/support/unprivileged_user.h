// SPDX-License-Identifier: ISC
// The unprivileged user that tests run as when they need file permissions to
// bind, which they do not for root. POSIX only.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace qm::test {

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// "nobody" and its own primary group, whatever the system names that group
// (nogroup on Debian, nobody elsewhere).
inline UserIds unprivilegedUser() {
  const passwd* user = ::getpwnam("nobody");
  if (user == nullptr) throw std::runtime_error("no user named nobody on this system");
  return {user->pw_uid, user->pw_gid};
}

// Runs `check` in a child process that has dropped root's privileges (if it
// had them); `check` returns what went wrong, empty when all is well.
inline void expectAsUnprivilegedUser(const std::function<std::string()>& check) {
  EXPECT_EXIT(
      {
        if (::geteuid() == 0) {
          const UserIds ids = unprivilegedUser();
          if (::setgroups(0, nullptr) != 0 || ::setgid(ids.gid) != 0 || ::setuid(ids.uid) != 0) {
            std::fputs("cannot become nobody\n", stderr);
            std::_Exit(2);
          }
        }
        const std::string problem = check();
        std::fputs(problem.c_str(), stderr);
        std::_Exit(problem.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace qm::test
