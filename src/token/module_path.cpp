// SPDX-License-Identifier: ISC
#include "token/module_path.h"

#include "keys/cursor.h"
#include "platform/platform.h"

namespace qm::token {

// Turns a PKCS#11 URI into the path of the module to load, handing the system's folders to the
// overload that decides. A module-path in the URI wins on every platform, and Windows accepts
// nothing else. Elsewhere a module-name is sought first among the registrations, then as a file in
// the module folder, and a URI with neither gets the proxy. The system's folders are built once,
// on first use, and shared by reference.
Result<std::string> modulePathFor(const Pkcs11Uri& uri) {
  return modulePathFor(uri, systemModuleFolders());
}

#ifdef _WIN32
const ModuleFolders& systemModuleFolders() {
  static const ModuleFolders none;
  return none;
}

Result<std::string> modulePathFor(const Pkcs11Uri& uri, const ModuleFolders&) {
  if (uri.modulePath) return *uri.modulePath;
  return fail(
      "pkcs11: the URI names no module-path; on Windows quillmar loads only the module DLL that "
      "module-path names");
}
#else
namespace {

inline constexpr std::size_t maxConfigBytes = std::size_t{64} * 1024;

// The value of the "module:" line of a p11-kit module registration.
std::optional<std::string> moduleLine(const WipedBytes& content) {
  keys::Cursor in(content);
  while (!in.empty()) {
    keys::Cursor line = in.readUntil('\n');
    in.skipByte('\n');
    line.trimLeft(" \t");
    // Only blanks and tabs may precede the key. The first line with a value wins: "module:" alone
    // is passed over, and " module: a.so\r" gives "a.so".
    if (!line.skipPrefix("module:")) continue;
    line.trimLeft(" \t");
    line.trimRight(" \t\r");
    if (!line.empty()) return std::string(line.text());
  }
  return std::nullopt;
}

}  // namespace

const ModuleFolders& systemModuleFolders() {
  // Where p11-kit reads module registrations, the administrator's first.
  static const ModuleFolders system{
      {"/etc/pkcs11/modules", QUILLMAR_P11_CONFIGS}, QUILLMAR_P11_MODULES, QUILLMAR_P11_PROXY};
  return system;
}

Result<std::string> modulePathFor(const Pkcs11Uri& uri, const ModuleFolders& folders) {
  if (uri.modulePath) return *uri.modulePath;
  if (!uri.moduleName) return folders.proxy;
  const std::string& name = *uri.moduleName;
  // The name is pasted into the paths below, so a slash or a leading dot, as in "../x", could lead
  // out of the configured folders.
  if (name.empty() || name.find('/') != std::string::npos || name.starts_with("."))
    return fail("pkcs11: module-name " + quoted(name) + " is not a module's name");
  const std::string& moduleFolder = folders.modules;
  for (const std::string& folder : folders.configs) {
    std::string config = folder;
    config += "/" + name + ".module";
    // The first folder that has the registration decides: if that file cannot be read or has no
    // module line, the search ends in an error rather than falling through to a later folder.
    if (platform::queryPath(config) != platform::PathStatus::exists) continue;
    auto content = platform::readWholeFile(config, maxConfigBytes);
    if (!content) return wrap("pkcs11: ", content.error());
    auto module = moduleLine(*content);
    if (!module) return fail("pkcs11: " + config + " has no module: line");
    return module->starts_with("/") ? *module : moduleFolder + "/" + *module;
  }
  // Without a registration, "abc" is tried as abc.so, then libabc.so.
  for (const std::string& file : {name + ".so", "lib" + name + ".so"}) {
    std::string path = moduleFolder;
    path += "/" + file;
    if (platform::queryPath(path) == platform::PathStatus::exists) return path;
  }
  std::string configs;
  for (const std::string& folder : folders.configs)
    configs += (configs.empty() ? "" : ", ") + folder;
  return fail("pkcs11: no module named " + quoted(name) + " is registered with p11-kit (" +
              configs + ") or found in " + moduleFolder);
}
#endif

}  // namespace qm::token
