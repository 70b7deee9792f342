// SPDX-License-Identifier: ISC
// Which module file module-name names: the administrator's registration wins
// over the packaged one, a relative "module:" line is in the module folder.
#include "token/module_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/program.h"

namespace qm::token {
namespace {

#ifndef _WIN32
// Builds a throwaway folder tree with two registration folders and a module folder, and checks
// which path modulePathFor picks from it. Each test writes registration or module files into the
// tree, then asks by module name through pathFor. The fixture is made anew for each test, so no
// file of one test is seen by another.
class ModuleFolder : public ::testing::Test {
 protected:
  ModuleFolder() {
    for (const char* folder : {"etc", "share", "lib"})
      std::filesystem::create_directories(dir_ / folder);
    folders_ = {
        {(dir_ / "etc").string(), (dir_ / "share").string()}, (dir_ / "lib").string(), "/proxy.so"};
  }
  Result<std::string> pathFor(const char* name) {
    Pkcs11Uri uri;
    uri.moduleName = name;
    return modulePathFor(uri, folders_);
  }
  test::TempDir dir_;
  ModuleFolders folders_;
};

TEST_F(ModuleFolder, TheAdministratorsRegistrationWins) {
  test::writeFile(dir_ / "share/vendor.module", "module: /usr/lib/packaged.so\n");
  EXPECT_EQ(pathFor("vendor"), "/usr/lib/packaged.so");
  // The packaged file is still there, so a changed answer shows the precedence. The comment line,
  // the tab and the blanks and carriage return at the end must all be dropped from the path.
  test::writeFile(dir_ / "etc/vendor.module", "# local\n  module:\t/opt/local.so \r\n");
  EXPECT_EQ(pathFor("vendor"), "/opt/local.so");
}

TEST_F(ModuleFolder, ARelativeModuleLineIsInTheModuleFolder) {
  test::writeFile(dir_ / "share/p11-kit-trust.module", "module: p11-kit-trust.so\n");
  EXPECT_EQ(pathFor("p11-kit-trust"), (dir_ / "lib/p11-kit-trust.so").string());
}

TEST_F(ModuleFolder, UnregisteredModulesAreLookedForByFileNameThenRefused) {
  // An empty file will do: it is found by its name, "lib" + "bare" + ".so", and not loaded.
  test::writeFile(dir_ / "lib/libbare.so", "");
  EXPECT_EQ(pathFor("bare"), (dir_ / "lib/libbare.so").string());
  auto absent = pathFor("absent");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message,
            "pkcs11: no module named \"absent\" is registered with p11-kit (" +
                (dir_ / "etc").string() + ", " + (dir_ / "share").string() + ") or found in " +
                (dir_ / "lib").string());
  // A URI without a module name falls back to the proxy module.
  Pkcs11Uri none;
  EXPECT_EQ(modulePathFor(none, folders_), "/proxy.so");
}
#endif

}  // namespace
}  // namespace qm::token
