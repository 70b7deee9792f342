// SPDX-License-Identifier: ISC
// Key pairs made by an independent peer (the openssl command) for end-to-end tests.
#pragma once

#include <cstddef>
#include <filesystem>
#include <regex>
#include <string>

#include "support/program.h"

namespace qm::test {

struct CurveName {
  const char* openssl;  // the name openssl knows the curve by
  const char* label;
};

inline constexpr CurveName allCurves[] = {
    {"secp224r1", "P224"}, {"prime256v1", "P256"}, {"secp384r1", "P384"}, {"secp521r1", "P521"}};

// Writes NAME.key (SEC 1 private key) and NAME.pub (SubjectPublicKeyInfo) into dir.
inline void opensslKeyPair(const std::filesystem::path& dir, const std::string& curve,
                           const std::string& name) {
  const auto key = (dir / (name + ".key")).string();
  const auto pub = (dir / (name + ".pub")).string();
  auto made = runCommand({"openssl", "ecparam", "-name", curve, "-genkey", "-noout", "-out", key});
  if (made.status != 0) throw std::runtime_error("openssl ecparam: " + made.err);
  made = runCommand({"openssl", "ec", "-in", key, "-pubout", "-out", pub});
  if (made.status != 0) throw std::runtime_error("openssl ec: " + made.err);
}

// The message part of a failure line: what follows "YYYY/MM/DD HH:MM:SS ".
inline std::string failureMessage(const std::string& err) {
  if (err.size() < 21 || err.back() != '\n') return "<not a failure line: " + err + ">";
  return err.substr(20, err.size() - 21);
}

// A signature text as the program prints it: each half is the shortest
// big-endian byte string of its number in lower-case hexadecimal, so an even
// number of digits that never begins with 00, at most halfDigits of them (64
// for P-256, 132 for P-521).
inline bool isPrintedSignature(const std::string& text, std::size_t halfDigits = 132) {
  static const std::regex pattern("((?!00)(?:[0-9a-f]{2})+):((?!00)(?:[0-9a-f]{2})+)");
  std::smatch halves;
  return std::regex_match(text, halves, pattern) &&
         halves.length(1) <= std::ptrdiff_t(halfDigits) &&
         halves.length(2) <= std::ptrdiff_t(halfDigits);
}

inline std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace qm::test
