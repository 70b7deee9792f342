// SPDX-License-Identifier: ISC
#include "app/application.h"

namespace qm::app {

namespace {

// Builds the -k option that sign, sign-switcher and verify share, so its name, alias and type stay
// the same across them; only the default file and the help text vary.
cli::Flag keyFlag(const char* defaultPath, const char* usage) {
  return cli::Flag{.kind = cli::Flag::Kind::text,
                   .name = "key",
                   .aliases = {"k"},
                   .usage = usage,
                   .defaultValue = defaultPath};
}

}  // namespace

cli::App makeApplication() {
  cli::App app;
  app.name = "Quillmar Sign Tool";
  app.usage = "Use to sign software";
  app.version = "v1.0.1";
  app.enableCompletion = true;
  // The default key names match the files that generate writes in the working folder, so generate,
  // sign and verify work in sequence without -k. The alias "s" names both the sign command and
  // verify's signature flag; the first is a command, the second a flag of another command. A
  // signature has no default, so it is marked required.
  app.commands = {
      {.name = "generate",
       .aliases = {"g"},
       .usage = "generate key pair",
       .action = generateKeyPair},
      {.name = "sign",
       .aliases = {"s"},
       .usage = "sign file",
       .flags = {keyFlag("private.pem", "private key file")},
       .action = signFile},
      {.name = "sign-switcher",
       .aliases = {"ss"},
       .usage = "sign switcher",
       .flags = {keyFlag("private.pem", "private key file")},
       .action = signSwitcher},
      {.name = "verify",
       .aliases = {"v"},
       .usage = "verify file signature",
       .flags = {keyFlag("public.pem", "public key file"), cli::Flag{.kind = cli::Flag::Kind::text,
                                                                     .name = "signature",
                                                                     .aliases = {"s"},
                                                                     .usage = "file signature",
                                                                     .required = true}},
       .action = verifyFileSignature},
  };
  return app;
}

}  // namespace qm::app
