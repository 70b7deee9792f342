// SPDX-License-Identifier: ISC
// The shell run in-process over a small application whose actions record
// what they were given.
#include <gtest/gtest.h>

#include "cli/cli.h"

namespace qm::cli {
namespace {

using Args = std::vector<std::string>;

// What the record action saw in a run. The tests read it after run returns, so each field holds a
// value as the action got it from its Context.
struct Recording {
  int runs = 0;
  std::string key;
  // The same flag as key, read through its alias. The two must agree even when the value is the
  // default.
  std::string k;
  // Tells a key given on the command line from one that fell back to its default.
  bool keySet = false;
  std::string signature;
  std::string firstArg;
  Args args;
  std::string version;    // defined one level up
  std::string undefined;  // defined nowhere
};

// Shared by the tests in this file and never cleared by record, so a test assigns {} before a run
// whose count or values it checks.
Recording recorded;

Result<void> record(Context& context) {
  recorded.runs++;
  recorded.key = context.text("key");
  recorded.k = context.text("k");
  recorded.keySet = context.isSet("key");
  recorded.signature = context.text("s");
  recorded.firstArg = context.firstArg();
  recorded.args = context.args();
  recorded.version = context.text("version");
  recorded.undefined = context.text("nowhere");
  return {};
}

// A plain failure, which carries exit status 0, unlike the explicit 7 of exiting.
Result<void> failing(Context&) { return fail("boom"); }
Result<void> exiting(Context&) { return exitWith("bye", 7); }

// sign and verify share this flag and differ only in the default path, which shows which command's
// flag answered a lookup.
Flag keyFlag(const char* defaultPath) {
  return Flag{.kind = Flag::Kind::text,
              .name = "key",
              .aliases = {"k"},
              .usage = "key file",
              .defaultValue = defaultPath};
}

// Built anew for each test or case, because run changes the App it is given: it sets helpName and
// adds built-ins. There is no default action here, so a word that names no command fails as an
// unknown help topic.
App testApp() {
  App app;
  app.name = "Test Tool";
  app.usage = "test things";
  app.version = "v9";
  app.enableCompletion = true;
  // The short names overlap on purpose: "s" is the sign command and also verify's signature flag,
  // and "v" is the verify command while -v is the application's version flag.
  app.commands = {
      {.name = "sign",
       .aliases = {"s"},
       .usage = "sign file",
       .flags = {keyFlag("private.pem")},
       .action = record},
      {.name = "verify",
       .aliases = {"v"},
       .usage = "verify file",
       .flags = {keyFlag("public.pem"), Flag{.kind = Flag::Kind::text,
                                             .name = "signature",
                                             .aliases = {"s"},
                                             .usage = "sig",
                                             .required = true}},
       .action = record},
      {.name = "fail", .usage = "fails", .action = failing},
      {.name = "exit", .usage = "exits", .action = exiting},
  };
  return app;
}

struct ShellOutcome {
  Result<void> result;
  std::string out;
};

// Runs the application as if started as /opt/tt. The App is taken by reference so that a caller
// can inspect it afterwards or run it again. With zsh null, every environment variable reads as
// unset, whatever the test's own environment holds.
ShellOutcome runWords(App& app, const Args& words, const char* zsh = nullptr) {
  Args arguments = {"/opt/tt"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  Io io;
  io.environment = [zsh](const char* name) -> std::optional<std::string> {
    // The null check must come first, since an optional string cannot be built from a null
    // pointer.
    if (zsh != nullptr && std::string_view(name) == "_CLI_ZSH_AUTOCOMPLETE_HACK") return zsh;
    return std::nullopt;
  };
  auto result = run(app, arguments, io);
  return {std::move(result), std::move(io.out)};
}

struct SignCase {
  Args words;
  std::string key;
  bool keySet;
  std::string firstArg;
};

TEST(ShellRun, CommandFlagsReachTheActionUnderEveryName) {
  // Flags end at the first plain word, so in the first case -k and other.pem are left as arguments
  // and key keeps its default. A text flag takes the next word whatever it looks like, so "-k -h"
  // sets the key to "-h" and shows no help. "-k=" counts as set though empty, the last of repeated
  // flags wins, "--" lets an argument begin with a dash, and an empty word is an argument like any
  // other.
  const std::vector<SignCase> cases = {
      {{"sign", "file.txt", "-k", "other.pem"}, "private.pem", false, "file.txt"},
      {{"sign", "-k", "-h", "file.txt"}, "-h", true, "file.txt"},
      {{"s", "--key=a.pem", "f"}, "a.pem", true, "f"},
      {{"sign", "-key", "a.pem"}, "a.pem", true, ""},
      {{"sign", "--k", "a.pem", "f", "g"}, "a.pem", true, "f"},
      {{"sign", "-k=", "f"}, "", true, "f"},
      {{"sign", "-k", "a.pem", "-k", "b.pem", "f"}, "b.pem", true, "f"},
      {{"sign", "--", "-odd-name"}, "private.pem", false, "-odd-name"},
      {{"sign", "-h=false", "f"}, "private.pem", false, "f"},
      {{"sign", "", "f"}, "private.pem", false, ""},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.words);
    App app = testApp();
    recorded = {};
    const ShellOutcome outcome = runWords(app, c.words);
    ASSERT_TRUE(outcome.result) << label << ": " << outcome.result.error().message;
    // Empty output shows that no help screen was printed, which matters for the cases with -h.
    EXPECT_EQ(outcome.out, "") << label;
    EXPECT_EQ(recorded.runs, 1) << label;
    EXPECT_EQ(recorded.key, c.key) << label;
    EXPECT_EQ(recorded.k, c.key) << label;
    EXPECT_EQ(recorded.keySet, c.keySet) << label;
    EXPECT_EQ(recorded.firstArg, c.firstArg) << label;
  }
}

TEST(ShellRun, ContextLooksOutwardsForNamesItDoesNotDefine) {
  App app = testApp();
  recorded = {};
  ASSERT_TRUE(runWords(app, {"v", "-s", "ab:cd", "f", "g"}).result);
  EXPECT_EQ(recorded.signature, "ab:cd");
  EXPECT_EQ(recorded.key, "public.pem");
  EXPECT_EQ(recorded.args, (Args{"f", "g"}));
  // version is a switch of the application, not of verify. Left off the command line it still
  // reads as "false", while a name found at no level reads as empty.
  EXPECT_EQ(recorded.version, "false");
  EXPECT_EQ(recorded.undefined, "");
}

TEST(ShellRun, ActionResultsPassUpUnchanged) {
  App app = testApp();
  const ShellOutcome failed = runWords(app, {"fail"});
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.error().message, "boom");
  EXPECT_EQ(failed.result.error().exitStatus, 0);

  const ShellOutcome exited = runWords(app, {"exit"});
  ASSERT_FALSE(exited.result);
  EXPECT_EQ(exited.result.error().message, "bye");
  EXPECT_EQ(exited.result.error().exitStatus, 7);
  EXPECT_EQ(exited.out, "");

  // With neither a command nor a default action to take it, the word is looked up as a help topic,
  // which fails with its own status 3.
  const ShellOutcome unknown = runWords(app, {"nope"});
  ASSERT_FALSE(unknown.result);
  EXPECT_EQ(unknown.result.error().message, "No help topic for 'nope'");
  EXPECT_EQ(unknown.result.error().exitStatus, 3);
  EXPECT_EQ(unknown.out, "");
}

TEST(ShellRun, DefaultActionGetsTheTopLevelContext) {
  App app = testApp();
  // With a default action the same "nope" is no longer an error but the action's first argument.
  app.action = record;
  recorded = {};
  // "-v=false" uses the version flag without turning it on, so the action runs instead of the
  // version being printed.
  ASSERT_TRUE(runWords(app, {"-v=false", "nope", "x"}).result);
  EXPECT_EQ(recorded.runs, 1);
  EXPECT_EQ(recorded.args, (Args{"nope", "x"}));
  EXPECT_EQ(recorded.version, "false");
}

TEST(ShellRun, SetupNamesFromTheProgramPathAndAddsBuiltInsOnce) {
  App app = testApp();
  // The first run on this App, so both reference screens come from built-ins added once or, for
  // the second, possibly twice.
  const ShellOutcome appHelp = runWords(app, {});
  const ShellOutcome signHelp = runWords(app, {"sign", "-h"});
  ASSERT_TRUE(appHelp.result);
  ASSERT_TRUE(signHelp.result);
  // The name is the last part of /opt/tt, not the App's own "Test Tool".
  EXPECT_NE(appHelp.out.find("tt [global options]"), std::string::npos) << appHelp.out;
  EXPECT_NE(signHelp.out.find("tt sign"), std::string::npos) << signHelp.out;
  EXPECT_NE(signHelp.out.find("--help, -h"), std::string::npos) << signHelp.out;
  // Built-ins added again by a later run would show twice on the screens.
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(runWords(app, {}).out, appHelp.out);
    EXPECT_EQ(runWords(app, {"sign", "-h"}).out, signHelp.out);
  }
}

TEST(ShellRun, NoVersionFlagWithoutAVersion) {
  App app = testApp();
  app.version.clear();
  const ShellOutcome outcome = runWords(app, {"-v"});
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().message, "flag provided but not defined: -v");
  // testApp defines no global flags, so the one counted here was added by run: help, without
  // version.
  EXPECT_EQ(app.flags.size(), 1u);
}

TEST(ShellRun, EmptyArgumentVectorShowsTheHelpScreenWithEmptyName) {
  App app = testApp();
  Io io;
  // Calls run directly, because runWords always puts a program path first.
  ASSERT_TRUE(run(app, {}, io));
  EXPECT_EQ(app.helpName, "");
  EXPECT_NE(io.out.find("USAGE:\n    [global options] command"), std::string::npos) << io.out;
}

TEST(ShellRun, MarkerIsOnlyHonouredWhenCompletionIsOn) {
  App app = testApp();
  app.enableCompletion = false;
  const ShellOutcome outcome = runWords(app, {"--generate-bash-completion"});
  // With completion off the marker is parsed as an ordinary flag. The message names it with one
  // dash although two were typed.
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().message,
            "flag provided but not defined: -generate-bash-completion");
}

// The words typed before the completion marker, the value of the zsh variable (null for unset) and
// the exact list expected.
struct CompletionCase {
  Args words;
  const char* zsh;
  std::string out;
};

TEST(ShellRun, CompletionFollowsTheUnconsumedArguments) {
  const std::string globalFlags = "--help\n-h\n--version\n-v\n";
  // Global flags are listed before the command's own, so "fail -" gives both sets. A last word
  // such as "-k" keeps only names that begin with k and drops k itself, leaving "--key". Usage
  // text follows a colon only for commands and only when the variable is "1"; "true" gives bare
  // names.
  const std::vector<CompletionCase> cases = {
      // A bad flag syntax leaves the failing argument as the command word, so
      // no command is named; other failures consumed the failing flag.
      {{"---x", "sign", "-"}, nullptr, globalFlags},
      {{"-h=yes", "sign", "-"}, nullptr, globalFlags + "--key\n-k\n--help\n-h\n"},
      {{"-x", "sign", "-"}, nullptr, globalFlags + "--key\n-k\n--help\n-h\n"},
      {{"sign", "-x", "-k"}, nullptr, "--key\n"},
      {{"verify"}, nullptr, ""},
      {{"fail", "-"}, "1", globalFlags + "--help\n-h\n"},
      {{},
       "1",
       "sign:sign file\ns:sign file\nverify:verify file\nv:verify file\nfail:fails\nexit:exits\n"
       "help:Shows a list of commands or help for one command\n"
       "h:Shows a list of commands or help for one command\n"},
      {{}, "true", "sign\ns\nverify\nv\nfail\nexit\nhelp\nh\n"},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.words);
    App app = testApp();
    recorded = {};
    Args words = c.words;
    // The marker goes last, after the word being completed.
    words.push_back("--generate-bash-completion");
    const ShellOutcome outcome = runWords(app, words, c.zsh);
    // Completion succeeds even where the words would fail a normal run, such as an undefined -x or
    // verify without its required signature, and it must not start an action.
    EXPECT_TRUE(outcome.result) << label;
    EXPECT_EQ(outcome.out, c.out) << label;
    EXPECT_EQ(recorded.runs, 0) << label;
  }
}

}  // namespace
}  // namespace qm::cli
