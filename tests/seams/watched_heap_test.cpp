// SPDX-License-Identifier: ISC
// Every block of the C++ heap that signing frees is zero: the key, the nonce
// and the library's scratch (which ends holding 1/k) are wiped before their
// memory goes back; no block freed while a PIN is read and parsed holds it,
// however short it is. The global operator new and delete are replaced in
// this program to look at each block as it is freed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "crypto/crypto.h"
#include "platform/platform.h"
#include "support/program.h"
#include "token/pin.h"
#include "token/uri.h"

namespace {

// Each block carries its size in front of it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

bool watching = false;
std::size_t freedZero = 0, freedNonZero = 0;
// Blocks freed while watching that hold these bytes.
std::string_view needle;
std::size_t freedWithNeedle = 0;

void* allocateBlock(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  return block + kHeader;
}

void freeBlock(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  if (watching) {
    const std::size_t size = *reinterpret_cast<std::size_t*>(block);
    bool zero = true;
    for (std::size_t i = 0; i < size; ++i) zero = zero && block[kHeader + i] == 0;
    ++(zero ? freedZero : freedNonZero);
    const std::string_view bytes(reinterpret_cast<const char*>(block + kHeader), size);
    if (!needle.empty() && bytes.find(needle) != std::string_view::npos) ++freedWithNeedle;
  }
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocateBlock(size); }
void* operator new[](std::size_t size) { return allocateBlock(size); }
void operator delete(void* p) noexcept { freeBlock(p); }
void operator delete[](void* p) noexcept { freeBlock(p); }
void operator delete(void* p, std::size_t) noexcept { freeBlock(p); }
void operator delete[](void* p, std::size_t) noexcept { freeBlock(p); }
// The nothrow forms too. The library's own call the forms above, but a runtime
// that brings every form (AddressSanitizer's does) would hand out blocks
// without the header that then reach the delete above: std::stable_sort's
// buffer is one, and GoogleTest sorts each suite's tests with it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocateBlock(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { freeBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { freeBlock(p); }

namespace qm::crypto {
namespace {

TEST(WatchedHeap, SigningFreesOnlyWipedBlocks) {
  const Digest digest = sha256(std::span<const std::uint8_t>());
  for (const auto curve : {Curve::p224, Curve::p256, Curve::p384, Curve::p521}) {
    SCOPED_TRACE(static_cast<int>(curve));
    auto d = randomScalar(curve);
    ASSERT_TRUE(d);
    freedZero = freedNonZero = 0;
    watching = true;
    {
      // Hedged and deterministic: the signature itself outlives the watch.
      auto hedged = sign(curve, *d, digest);
      auto deterministic = sign(curve, *d, digest, {});
      watching = false;
      ASSERT_TRUE(hedged && deterministic);
    }
    EXPECT_EQ(freedNonZero, 0u);
    // The key's copy, the limbs, the scratch, the nonce's blocks.
    EXPECT_GE(freedZero, 8u);
  }
}

}  // namespace
}  // namespace qm::crypto

namespace qm::token {
namespace {

// Four bytes: short enough for any string's inline buffer.
constexpr std::string_view kPin = "7391";

// Runs `read` (which gives the PIN) under the watch; the PIN must come out
// right and no block freed meanwhile, the PIN's own included, may hold it.
template <class Read>
void expectNoFreedCopy(Read read) {
  freedWithNeedle = 0;
  needle = kPin;
  watching = true;
  {
    Result<WipedString> pin = read();
    ASSERT_TRUE(pin) << pin.error().message;
    EXPECT_EQ(*pin, kPin);
    // Not inside the object: in a block the allocator wipes.
    const auto* object = reinterpret_cast<const char*>(&*pin);
    EXPECT_TRUE(pin->data() < object || pin->data() >= object + sizeof *pin);
    // Kept in a block of its own, as a session keeps it, and freed with it.
    auto kept = std::make_unique<WipedString>(std::move(*pin));
    kept.reset();
  }
  watching = false;
  needle = {};
  EXPECT_EQ(freedWithNeedle, 0u);
}

TEST(WatchedHeap, AShortPinLeavesNoCopyFromAnySource) {
  const PinRules rules{.minLength = 4, .maxLength = 8};
  {
    SCOPED_TRACE("pin-value");
    expectNoFreedCopy([&]() -> Result<WipedString> {
      // A literal's bytes, never a heap string's: the `-k` value as given.
      auto uri = parsePkcs11Uri("pkcs11:token=card;object=release?pin-value=%37391");
      if (!uri) return std::unexpected(uri.error());
      PinSources sources;
      return obtainPin(*uri, sources, "card", rules);
    });
  }
  {
    SCOPED_TRACE("pin-source");
    test::TempDir dir;
    test::writeFile(dir / "pin", std::string(kPin) + "\r\n");
    const std::string path = (dir / "pin").string();
    const std::string uriText = "pkcs11:object=release?pin-source=file:" + path;
    expectNoFreedCopy([&]() -> Result<WipedString> {
      auto uri = parsePkcs11Uri(uriText);
      if (!uri) return std::unexpected(uri.error());
      PinSources sources;
      return obtainPin(*uri, sources, "card", rules);
    });
  }
  {
    SCOPED_TRACE(pinVariable);
    ASSERT_EQ(::setenv(pinVariable, std::string(kPin).c_str(), 1), 0);
    expectNoFreedCopy([&]() -> Result<WipedString> {
      PinSources sources;
      sources.environment = platform::takeSecretFromEnvironment(pinVariable);
      return obtainPin(Pkcs11Uri{}, sources, "card", rules);
    });
    EXPECT_EQ(std::getenv(pinVariable), nullptr);
  }
}

TEST(WatchedHeap, AShortPinTypedAtThePromptLeavesNoCopy) {
  // The prompt reads the process's terminal: a child in a session of its
  // own, whose terminal is a pseudo-terminal this test types into.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setsid();
    const int terminal = ::open(slave.c_str(), O_RDWR);  // becomes the session's terminal
    if (terminal < 0) ::_exit(2);
    expectNoFreedCopy([&]() -> Result<WipedString> {
      PinSources sources;
      return obtainPin(Pkcs11Uri{}, sources, "card", {});
    });
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  // Typed once the prompt shows, so that echo is already off.
  std::string shown;
  char chunk[128];
  while (shown.find("PIN for token \"card\": ") == std::string::npos) {
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    shown.append(chunk, static_cast<std::size_t>(n));
  }
  const std::string typed = std::string(kPin) + "\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace qm::token
