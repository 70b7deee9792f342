// SPDX-License-Identifier: ISC
// Running the built program without the power to ignore file permissions.
#pragma once

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/unprivileged_user.h"

namespace qm::test {

// Lets everyone in and nobody write, the owner included.
inline void makeReadOnlyForEveryone(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
}

// Whether file permissions bind the program under test: they do unless the
// tests run as root (as in CI) with a launcher such as Wine in front, which
// cannot be started as another user with root's prefix.
inline bool permissionsBindTheProgram() {
  const char* launcher = std::getenv("QUILLMAR_TEST_LAUNCHER");
  return ::geteuid() != 0 || launcher == nullptr || *launcher == '\0';
}

inline bool allowsPrograms(const std::filesystem::path& folder) {
  struct statvfs fs{};
  return ::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) == 0;
}

// A copy of the program that nobody may run. The build tree may sit where
// nobody cannot reach, and the temporary folder may be mounted noexec: the
// copy goes to the first temporary folder that allows programs, once per test
// process.
inline std::filesystem::path unprivilegedProgram() {
  namespace fs = std::filesystem;
  struct Copy {
    fs::path folder;
    Copy() {
      for (const fs::path& base :
           {fs::temp_directory_path(), fs::path("/var/tmp"), fs::path("/dev/shm")}) {
        if (!allowsPrograms(base)) continue;
        std::string pattern = (base / "quillmar-program-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) continue;
        folder = pattern;
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        fs::copy_file(programPath(), folder / programName());
        return;
      }
      throw std::runtime_error("no temporary folder here allows programs");
    }
    ~Copy() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  };
  static const Copy copy;
  return copy.folder / programName();
}

// The program with its arguments as a command line that runs it as nobody
// under root and as itself otherwise; no launcher.
inline std::vector<std::string> unprivilegedCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    const UserIds nobody = unprivilegedUser();
    argv = {"setpriv", "--reuid=" + std::to_string(nobody.uid),
            "--regid=" + std::to_string(nobody.gid), "--clear-groups",
            unprivilegedProgram().string()};
  } else {
    argv = {programPath()};
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Root reads and writes whatever the permissions say, so there the program
// runs as the unprivileged user nobody. `dir` and options.cwd must be folders
// that nobody may enter; a TempDir is one.
inline Outcome runProgramUnprivileged(const std::vector<std::string>& args, const TempDir& dir,
                                      const RunOptions& options) {
  if (::geteuid() != 0) return runProgram(args, options);
  // Root may still write here; the user the program runs as may not.
  makeReadOnlyForEveryone(dir.path());
  return runCommand(unprivilegedCommand(args), options);
}

// Runs the program without privileges in `folder` after giving the folder
// `mode` (octal, as chmod takes it): the program starts inside a folder that
// it could not have entered, as after a change of rights under a shell.
inline Outcome runProgramUnprivilegedInFolderWithMode(const std::vector<std::string>& args,
                                                      const std::filesystem::path& folder,
                                                      const std::string& mode) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "chmod " + mode + " . && exec \"$@\"", "sh"};
  const auto command = unprivilegedCommand(args);
  argv.insert(argv.end(), command.begin(), command.end());
  return runCommand(argv, {.cwd = folder, .timeoutSeconds = 30});
}

}  // namespace qm::test
