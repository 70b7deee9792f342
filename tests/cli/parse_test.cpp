// SPDX-License-Identifier: ISC
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/parse.h"

namespace qm::cli {
namespace {

// Tests the steps that turn an argument vector into flag values. First parseFlags fills one entry
// per flag name and collects the remaining arguments, then reconcileAliases copies a given value
// to the flag's other names or refuses two of them, and checkRequired reports required flags that
// were not given. The order matters, because until reconciliation only the name that was typed
// holds the value. The tables run rows through these steps, each labelled with its printed
// arguments.
std::vector<Flag> keyAndHelp() {
  return {
      Flag{
          .kind = Flag::Kind::text, .name = "key", .aliases = {"k"}, .defaultValue = "private.pem"},
      Flag{.kind = Flag::Kind::boolean, .name = "help", .aliases = {"h"}}};
}

// Finds the entry of one name; a flag and its aliases have an entry each. The result refers into
// the given vector, so the vector must outlive it.
const FlagValue& entry(const std::vector<FlagValue>& values, std::string_view name) {
  const auto found = std::ranges::find(values, name, &FlagValue::name);
  EXPECT_NE(found, values.end()) << name;
  return *found;
}

using Args = std::vector<std::string>;

// An empty message expects success.
void expectMessage(const Result<void>& result, const std::string& message,
                   const std::string& label) {
  if (message.empty()) {
    // The streamed text is evaluated only when the expectation fails, so error() is not read on
    // success.
    EXPECT_TRUE(result) << label << ": " << result.error().message;
  } else {
    // Guards the read of error() below. The assertion returns from this helper only, so the
    // caller's loop goes on to its next row.
    ASSERT_FALSE(result) << label;
    EXPECT_EQ(result.error().message, message) << label;
  }
}

struct ParseCase {
  Args args;
  std::string key;   // `key` after reconciliation
  std::string help;  // `help` after reconciliation
  Args positional;
};

// Each row is parsed and reconciled from fresh. A value is split off at the first equals sign, so
// -k=a=b gives a=b. The first -- ends the flags and is dropped, while a later one stays as a
// positional argument.
TEST(ParseFlags, AcceptedArgumentVectors) {
  const std::vector<ParseCase> cases = {
      {{}, "private.pem", "false", {}},
      {{"-k", "a.pem"}, "a.pem", "false", {}},
      {{"--k", "a.pem"}, "a.pem", "false", {}},
      {{"-key", "a.pem"}, "a.pem", "false", {}},
      {{"--key", "a.pem", "file"}, "a.pem", "false", {"file"}},
      {{"--key=a.pem"}, "a.pem", "false", {}},
      {{"-k=a=b"}, "a=b", "false", {}},
      {{"-k="}, "", "false", {}},
      {{"-k", ""}, "", "false", {}},
      // A text flag takes the next argument whatever it looks like.
      {{"-k", "-h", "file.txt"}, "-h", "false", {"file.txt"}},
      {{"-k", "--"}, "--", "false", {}},
      // Parsing stops at the first argument that is not a flag.
      {{"file.txt", "-k", "other.pem"}, "private.pem", "false", {"file.txt", "-k", "other.pem"}},
      {{"-", "-h"}, "private.pem", "false", {"-", "-h"}},
      {{"", "-h"}, "private.pem", "false", {"", "-h"}},
      {{"--", "-odd-name", "--"}, "private.pem", "false", {"-odd-name", "--"}},
      {{"-k", "a.pem", "-k", "b.pem"}, "b.pem", "false", {}},
      {{"-h"}, "private.pem", "true", {}},
      {{"--help", "x"}, "private.pem", "true", {"x"}},
      {{"-h=false"}, "private.pem", "false", {}},
      {{"-h", "false"}, "private.pem", "true", {"false"}},  // never consumes the next argument
      {{"-h=1"}, "private.pem", "true", {}},
      {{"-h=t"}, "private.pem", "true", {}},
      {{"-h=T"}, "private.pem", "true", {}},
      {{"-h=TRUE"}, "private.pem", "true", {}},
      {{"-h=True"}, "private.pem", "true", {}},
      {{"-h=0"}, "private.pem", "false", {}},
      {{"-h=f"}, "private.pem", "false", {}},
      {{"-h=F"}, "private.pem", "false", {}},
      {{"-h=FALSE"}, "private.pem", "false", {}},
      {{"-h=False"}, "private.pem", "false", {}},
  };
  const auto flags = keyAndHelp();
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    ParsedFlags parsed = parseFlags(flags, c.args);
    // The checks below need a complete parse, so a failure ends the test here.
    ASSERT_FALSE(parsed.failure) << label << ": " << parsed.failure->message;
    // Works on the values in place, which is why parsed is not const.
    ASSERT_TRUE(reconcileAliases(parsed.values)) << label;
    EXPECT_EQ(entry(parsed.values, "key").value, c.key) << label;
    // Both names are checked because the arguments fill just the one typed; the other gets its
    // value from reconciliation. With neither typed, both hold the default.
    EXPECT_EQ(entry(parsed.values, "k").value, c.key) << label;
    // Booleans are compared as text in one spelling: 1, t, T and TRUE all come out as "true".
    EXPECT_EQ(entry(parsed.values, "help").value, c.help) << label;
    EXPECT_EQ(entry(parsed.values, "h").value, c.help) << label;
    EXPECT_EQ(parsed.positional, c.positional) << label;
  }
}

// With an empty message the row expects the parse to succeed, and unconsumed is not compared.
// Otherwise unconsumed is what must be left in positional after the failure.
struct FailureCase {
  Args args;
  std::string message;
  Args unconsumed;
};

// An unknown flag or a bad boolean is consumed before it is reported, so --x=1 rest leaves only
// rest. An argument with bad syntax stays, so ---k rest leaves both, and the message quotes it as
// typed instead of with one dash.
TEST(ParseFlags, FailuresNameTheFlagWithOneDash) {
  const std::vector<FailureCase> cases = {
      {{"-x"}, "flag provided but not defined: -x", {}},
      {{"--x=1", "rest"}, "flag provided but not defined: -x", {"rest"}},
      {{"--version"}, "flag provided but not defined: -version", {}},
      {{"-kh"}, "flag provided but not defined: -kh", {}},  // letters are never split
      {{"-K"}, "flag provided but not defined: -K", {}},
      {{"file", "-x"}, "", {}},  // after a positional argument nothing is a flag
      {{"---k", "rest"}, "bad flag syntax: ---k", {"---k", "rest"}},
      {{"-=k"}, "bad flag syntax: -=k", {"-=k"}},
      {{"--=", "x"}, "bad flag syntax: --=", {"--=", "x"}},
      {{"-k"}, "flag needs an argument: -k", {}},
      {{"-h", "--key"}, "flag needs an argument: -key", {}},
      {{"-h=yes", "rest"}, "invalid boolean value \"yes\" for -h: parse error", {"rest"}},
      {{"--help="}, "invalid boolean value \"\" for -help: parse error", {}},
      {{"-h=\xff\n"}, "invalid boolean value \"\\xff\\n\" for -h: parse error", {}},
      {{"-h= true"}, "invalid boolean value \" true\" for -h: parse error", {}},
  };
  const auto flags = keyAndHelp();
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    const ParsedFlags parsed = parseFlags(flags, c.args);
    if (c.message.empty()) {
      EXPECT_FALSE(parsed.failure) << label;
      continue;
    }
    ASSERT_TRUE(parsed.failure) << label;
    EXPECT_EQ(parsed.failure->message, c.message) << label;
    EXPECT_EQ(parsed.positional, c.unconsumed) << label;
  }
}

TEST(ParseFlags, KeepsWhatWasParsedBeforeAFailure) {
  const ParsedFlags parsed =
      parseFlags(keyAndHelp(), Args{"-k", "a.pem", "-h", "-x", "-k", "b.pem"});
  ASSERT_TRUE(parsed.failure);
  EXPECT_EQ(entry(parsed.values, "k").value, "a.pem");
  EXPECT_TRUE(entry(parsed.values, "h").set);
  // Nothing has been reconciled yet, so only the alias that was typed is marked as set.
  EXPECT_FALSE(entry(parsed.values, "key").set);
}

struct ReconcileCase {
  Args args;
  std::string message;
};

// The message puts the name declared later first, whatever order they were typed in, so both
// orders of key and k give "k key". Repeating one name is no conflict: the last row gives -k twice
// and passes.
TEST(ReconcileAliases, TwoNamesOfOneFlagFailLaterNameFirst) {
  std::vector<Flag> flags = keyAndHelp();
  // A third name allows a clash between two aliases, loud and V, where the main name is not given
  // at all.
  flags.push_back(Flag{.kind = Flag::Kind::boolean, .name = "verbose", .aliases = {"V", "loud"}});
  const std::vector<ReconcileCase> cases = {
      {{"--key", "a.pem", "-k", "b.pem"}, "Cannot use two forms of the same flag: k key"},
      {{"-k", "a.pem", "--key", "b.pem"}, "Cannot use two forms of the same flag: k key"},
      {{"-h=false", "--help"}, "Cannot use two forms of the same flag: h help"},
      {{"-loud", "-verbose"}, "Cannot use two forms of the same flag: loud verbose"},
      {{"-loud", "-V"}, "Cannot use two forms of the same flag: loud V"},
      // The first flag in order that fails is reported.
      {{"-V", "-loud", "-h", "-help"}, "Cannot use two forms of the same flag: h help"},
      {{"-k", "a", "-k", "b", "-loud"}, ""},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    ParsedFlags parsed = parseFlags(flags, c.args);
    // The clash is not a parsing failure. Both names parse normally, and only reconciliation
    // refuses them.
    ASSERT_FALSE(parsed.failure) << label;
    expectMessage(reconcileAliases(parsed.values), c.message, label);
  }
}

// The value is given under the last alias, so it has to travel back to the main name as well as to
// the other alias.
TEST(ReconcileAliases, CopiesTheGivenValueToEveryName) {
  std::vector<Flag> flags = {
      Flag{.kind = Flag::Kind::text, .name = "out", .aliases = {"o", "output"}}};
  ParsedFlags parsed = parseFlags(flags, Args{"-output", "x"});
  ASSERT_TRUE(reconcileAliases(parsed.values));
  for (const FlagValue& value : parsed.values) {
    EXPECT_EQ(value.value, "x") << value.name;
    // The set mark is copied along with the value, so a flag counts as given under each of its
    // names.
    EXPECT_TRUE(value.set) << value.name;
  }
}

struct RequiredCase {
  Args args;
  std::string message;
};

// A missing flag is shown by the last of its names longer than one letter, the main name coming
// before the aliases. For m, mode and how that is "how". Two missing flags share one message,
// which then says "flags".
TEST(CheckRequired, CollectsMissingFlagsUnderTheirLastLongName) {
  // Not marked as required, so leaving it out is never reported, though no row gives it.
  std::vector<Flag> flags = {
      Flag{.kind = Flag::Kind::text, .name = "key", .aliases = {"k"}, .defaultValue = "public.pem"},
      Flag{.kind = Flag::Kind::text, .name = "signature", .aliases = {"s"}, .required = true},
      Flag{.kind = Flag::Kind::text, .name = "m", .aliases = {"mode", "how"}, .required = true},
      Flag{.kind = Flag::Kind::text,
           .name = "q",
           .aliases = {"Q"},
           .required = true},  // no long name to show
  };
  // In the third row -s is given an empty string and still passes: what counts is that the flag
  // was given, not that its value has content.
  const std::vector<RequiredCase> cases = {
      {{"-Q", "x"}, "Required flags \"signature, how\" not set"},
      {{"-Q", "x", "-s", "sig"}, "Required flag \"how\" not set"},
      {{"-q", "x", "-s", "", "-mode", "fast"}, ""},
      {{"-signature", "sig", "-how", "x"}, ""},  // q has no long name: never reported
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    ParsedFlags parsed = parseFlags(flags, c.args);
    ASSERT_FALSE(parsed.failure) << label;
    // Must come before checkRequired: it marks signature as set when only -s was typed.
    ASSERT_TRUE(reconcileAliases(parsed.values)) << label;
    expectMessage(checkRequired(parsed.values), c.message, label);
  }
}

}  // namespace
}  // namespace qm::cli
