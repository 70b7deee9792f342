// SPDX-License-Identifier: ISC
// Error values: every step that can fail returns a value or one of these.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace qm {

struct Error {
  std::string message;
  // Non-zero only for an exit error: the shell ends the process with this
  // status and writes the message alone, without the failure line.
  int exitStatus = 0;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message), 0});
}

inline std::unexpected<Error> exitWith(std::string message, int status) {
  return std::unexpected(Error{std::move(message), status});
}

// A wrapping error prints as its own prefix followed directly by the inner text.
inline std::unexpected<Error> wrap(std::string_view prefix, const Error& inner) {
  return std::unexpected(Error{std::string(prefix) + inner.message, inner.exitStatus});
}

}  // namespace qm
