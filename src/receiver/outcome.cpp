// SPDX-License-Identifier: ISC
#include "receiver/outcome.h"

namespace qm::receiver {

// Maps a code to its fixed contract word through a switch with no default, so compilers that check
// enum switches can warn when an enumerator lacks its case.
std::string_view codeName(Code code) {
  switch (code) {
    case Code::malformed: return "malformed";
    case Code::invalid: return "invalid";
    case Code::stale: return "stale";
    case Code::future: return "future";
    case Code::replayed: return "replayed";
    case Code::key: return "key";
    case Code::state: return "state";
    case Code::lock: return "lock";
    case Code::io: return "io";
    case Code::argument: return "argument";
  }
  // Reached only by a value that is no enumerator, such as a cast integer.
  return "argument";
}

}  // namespace qm::receiver
