// SPDX-License-Identifier: ISC
// A C++ program that uses the installed library as a stranger would: the
// header from its include folder, the library from pkg-config or CMake.
// Usage: consumer PUBLIC_KEY SIGNATURE FILE; prints the version and the verdict's code.
#include <quillmar_receiver.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  quillmar_keys* raw = nullptr;
  if (!quillmar_status_is_accepted(quillmar_keys_from_file(argv[1], &raw, nullptr, 0))) return 2;
  const std::unique_ptr<quillmar_keys, decltype(&quillmar_keys_free)> key(raw, quillmar_keys_free);
  std::ifstream in(argv[3], std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char message[QUILLMAR_MESSAGE_MAX];
  const quillmar_status status =
      quillmar_verify_bytes(key.get(), argv[2], data.data(), data.size(), message, sizeof message);
  std::cout << quillmar_receiver_version() << " " << QUILLMAR_RECEIVER_VERSION << " "
            << quillmar_status_code(status) << "\n";
  return quillmar_status_is_accepted(status) ? 0 : 1;
}
