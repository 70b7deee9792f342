// SPDX-License-Identifier: ISC
// Buffers for bytes that may hold key material: zeroed before the memory is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Zeroes memory in a way the optimiser cannot drop.
inline void wipeMemory(void* p, std::size_t n) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *bytes++ = 0;
}

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipeMemory(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using WipedBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Text that may be a secret (a PIN, a PEM private key). Unlike a
// std::basic_string, whose short values live inside the object itself (and so
// in whatever stack frame or block holds it, never passing through the
// allocator), every byte is in an allocated block that is wiped when freed,
// whatever the length.
class WipedString {
 public:
  using value_type = char;
  using iterator = std::vector<char, WipingAllocator<char>>::iterator;
  using const_iterator = std::vector<char, WipingAllocator<char>>::const_iterator;

  WipedString() = default;
  template <class It>
  WipedString(It first, It last) : bytes_(first, last) {}
  explicit WipedString(std::size_t size) : bytes_(size) {}
  explicit WipedString(std::string_view text) : bytes_(text.begin(), text.end()) {}

  const char* data() const noexcept { return bytes_.data(); }
  char* data() noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  char& back() { return bytes_.back(); }
  char back() const { return bytes_.back(); }
  char front() const { return bytes_.front(); }
  char operator[](std::size_t i) const { return bytes_[i]; }
  iterator begin() noexcept { return bytes_.begin(); }
  iterator end() noexcept { return bytes_.end(); }
  const_iterator begin() const noexcept { return bytes_.begin(); }
  const_iterator end() const noexcept { return bytes_.end(); }

  void reserve(std::size_t n) { bytes_.reserve(n); }
  void push_back(char c) { bytes_.push_back(c); }
  void pop_back() { bytes_.pop_back(); }
  // Zeroes what the value held, keeping the block for reuse.
  void clear() noexcept {
    wipeMemory(bytes_.data(), bytes_.size());
    bytes_.clear();
  }
  WipedString& append(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  WipedString& append(const WipedString& other, std::size_t at, std::size_t n) {
    return append(std::string_view(other).substr(at, n));
  }

  operator std::string_view() const noexcept { return {bytes_.data(), bytes_.size()}; }
  friend bool operator==(const WipedString& a, std::string_view b) noexcept {
    return std::string_view(a) == b;
  }
  // Spelled out: through the conversion alone, a == b between two of them
  // has two equally good readings in C++20 (the written and the reversed).
  friend bool operator==(const WipedString& a, const WipedString& b) noexcept {
    return std::string_view(a) == std::string_view(b);
  }

 private:
  std::vector<char, WipingAllocator<char>> bytes_;
};

// Wipes a std::string when the scope ends: for a copy that has to be a plain
// string (a command-line value, which a PKCS#11 URI's pin-value makes a
// secret) but must not outlive its use in freed memory.
class WipedOnExit {
 public:
  explicit WipedOnExit(std::string& text) : text_(text) {}
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;
  ~WipedOnExit() { wipeMemory(text_.data(), text_.size()); }

 private:
  std::string& text_;
};

}  // namespace qm
