// SPDX-License-Identifier: ISC
// A stand-in token helper for tests/token/helper_test.py: runs the Python
// script kept beside its own file (FILE.py) with its own arguments after the
// script's name, changing no descriptor and nothing of the environment. The
// program runs a helper from a checked descriptor, which works for a program
// file but not for a script, whose interpreter opens it again by name.
#include <unistd.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof self) return 126;
  std::string script(self, static_cast<std::size_t>(n));
  script += ".py";
  std::string python = "/usr/bin/python3";
  std::vector<char*> args{python.data(), script.data()};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(python.c_str(), args.data());
  return 127;
}
