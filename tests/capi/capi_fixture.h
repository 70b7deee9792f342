// SPDX-License-Identifier: ISC
// What the C interface's tests share: the receivers' case table, keys read
// through the interface, and a scratch folder for state files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "quillmar_receiver.h"
#include "support/json.h"
#include "support/program.h"

namespace qm::capi_test {

using test::readFile;
using test::TempDir;
using test::writeFile;

inline std::filesystem::path testdata(const std::string& relative) {
  return std::filesystem::path(QUILLMAR_RECEIVER_TESTDATA) / relative;
}

inline test::json::Value table(const std::string& name) {
  return test::json::parse(readFile(testdata(name)))["cases"];
}

struct KeysDeleter {
  void operator()(quillmar_keys* keys) const { quillmar_keys_free(keys); }
};
using Keys = std::unique_ptr<quillmar_keys, KeysDeleter>;

// A set of the one key in the file.
inline Keys loadKey(const std::string& relative) {
  quillmar_keys* keys = nullptr;
  const auto status =
      quillmar_keys_from_file(testdata(relative).string().c_str(), &keys, nullptr, 0);
  EXPECT_EQ(status, QUILLMAR_OK) << relative;
  return Keys(keys);
}

// A status and its line, as one call gave them.
struct Answer {
  std::string code;
  std::string message;
};

template <class Call>
Answer ask(Call&& call) {
  char message[QUILLMAR_MESSAGE_MAX];
  const quillmar_status status = call(message, sizeof message);
  // The table calls success "valid".
  return {status == QUILLMAR_OK ? "valid" : quillmar_status_code(status), message};
}

// A table's text whose characters U+0000 to U+00FF stand for single bytes.
inline std::string bytesOfText(const std::string& utf8) {
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else {
      const auto next = static_cast<unsigned char>(utf8[++i]);
      bytes += static_cast<char>(((c & 0x1f) << 6) | (next & 0x3f));
    }
  }
  return bytes;
}

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace qm::capi_test
