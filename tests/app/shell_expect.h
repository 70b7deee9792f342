// SPDX-License-Identifier: ISC
// What the shell tests of the built program share: screens from the golden
// files with the program's own name put in, and the failure line's shape.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/program.h"

namespace qm::test {

// A golden screen, its PROG tokens replaced by the name the program shows.
inline std::string screen(const std::string& name) {
  std::string text = golden(name + ".txt");
  const std::string program = programName();
  for (std::size_t at = 0; (at = text.find("PROG", at)) != std::string::npos;
       at += program.size()) {
    text.replace(at, 4, program);
  }
  return text;
}

// The usage-error prefaces, each followed by its screen.
inline std::string topLevelUsage(const std::string& message) {
  return "Incorrect Usage. " + message + "\n\n" + screen("screen_app_help");
}

inline std::string commandUsage(const std::string& message, const std::string& commandScreen) {
  return "Incorrect Usage: " + message + "\n\n" + screen(commandScreen);
}

// "YYYY/MM/DD HH:MM:SS message\n" and nothing else. The stamp is matched by
// pattern and the message compared as is, so that messages of any size and
// content need no escaping.
inline void expectFailureLine(const std::string& err, const std::string& message) {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  constexpr std::size_t kStampSize = 20;
  ASSERT_GE(err.size(), kStampSize) << err;
  EXPECT_TRUE(std::regex_match(err.substr(0, kStampSize), stamp)) << err;
  EXPECT_EQ(err.substr(kStampSize), message + "\n");
}

}  // namespace qm::test
