// SPDX-License-Identifier: ISC
// The command-line shell: the application description (plain data) and the
// interpreter that runs it over an argument vector.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm::cli {

// Every field has a default member initializer so that tables may name only
// the fields they set.
struct Flag {
  enum class Kind { text, boolean };
  Kind kind = Kind::text;
  std::string name{};
  std::vector<std::string> aliases{};
  std::string usage{};
  std::string defaultValue{};  // text flags only; boolean flags default to false
  bool required = false;
};

class Context;
using Action = Result<void> (*)(Context&);

struct Command {
  std::string name{};
  std::vector<std::string> aliases{};
  std::string usage{};
  std::string argsUsage{};
  std::vector<Flag> flags{};
  Action action = nullptr;
  std::string helpName{};  // set by the shell's setup
};

struct App {
  std::string name{};
  std::string helpName{};  // set by the shell's setup from the program path
  std::string usage{};
  std::string version{};
  bool enableCompletion = false;
  std::vector<Flag> flags{};
  std::vector<Command> commands{};
  Action action = nullptr;  // default action; the shell's help action unless set
};

// What the shell writes and reads besides the arguments: standard output is
// collected here and written by the caller; the environment is looked up
// through `environment`.
struct Io {
  std::string out;
  std::function<std::optional<std::string>(const char*)> environment;
};

// One flag name of a level after parsing. Every name of a flag has its own
// entry; once aliases are reconciled all names of a flag read the same.
struct FlagValue {
  const Flag* flag = nullptr;
  std::string name;
  std::string value;  // the default until given; "true"/"false" for boolean flags
  bool set = false;   // given on the command line (or copied from another name)
};

// What an action receives.
class Context {
 public:
  // Value of a flag by any of its names, searching this level then the outer
  // ones; the default when not given; empty when no level defines the name.
  std::string text(std::string_view name) const;
  bool boolean(std::string_view name) const;
  bool isSet(std::string_view name) const;
  // The first positional argument, or empty text.
  std::string firstArg() const;
  const std::vector<std::string>& args() const { return args_; }
  // Standard output of the run.
  std::string& out() const { return io_->out; }

 private:
  friend class Shell;
  const FlagValue* find(std::string_view name) const;

  App* app_ = nullptr;
  Command* command_ = nullptr;
  std::vector<FlagValue> flags_;  // one entry per flag name
  std::vector<std::string> args_;
  bool completion_ = false;
  const Context* parent_ = nullptr;
  Io* io_ = nullptr;
};

// Runs the shell once over the complete argument vector (program path first).
// An error with a non-zero exitStatus is an exit error: the caller writes its
// text alone to standard error and ends with that status; any other error
// value earns the failure line and status 1.
Result<void> run(App& app, const std::vector<std::string>& arguments, Io& io);

}  // namespace qm::cli
