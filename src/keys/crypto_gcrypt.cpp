// SPDX-License-Identifier: ISC
// The crypto seam on libgcrypt: library set-up, secure memory, integer
// conversions and SHA-256.
#include <gcrypt.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/printf_like.h"
#include "base/wiped.h"
#include "keys/crypto.h"
#include "keys/crypto_gcrypt.h"

namespace qm::crypto {

namespace {

FatalReport fatalReport = nullptr;

// The library's own texts say what failed but not in which part: give them
// the name of the part the user can act on.
std::string namingTheCause(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const auto mentions = [text](std::string_view word) {
    return text.find(word) != std::string_view::npos;
  };
  std::string cause = "crypto library: ";
  if (mentions("Too many open files")) {
    cause = "file descriptors: ";
  } else if (mentions("random") || mentions("entropy")) {
    cause = "random source: ";
  } else if (mentions("secure memory") || mentions("secmem")) {
    cause = "secure memory: ";
  }
  return cause + std::string(text);
}

[[noreturn]] void endWith(std::string_view text) {
  if (fatalReport != nullptr) fatalReport(namingTheCause(text));
  std::abort();
}

// Failures the library cannot return (out of core, an unusable random
// source) come here or, as fatal log messages, to the log handler below;
// after either it would abort without a word.
void libraryFatalError(void*, int, const char* text) {
  endWith(text != nullptr ? text : "fatal error");
}

// The library writes warnings (for instance "using insecure memory" when the
// process may not lock memory) to standard error by default; our standard
// error belongs to the failure line alone, so only the fatal ones are kept.
// One failure, reading the system's FIPS switch while every file descriptor
// is taken, is logged as information marked "FATAL: " before the library
// aborts. The format is the library's own, checked as printf's.
void libraryMessage(void*, int level, const char* format, va_list arguments) QM_PRINTF_LIKE(3, 0);
void libraryMessage(void*, int level, const char* format, va_list arguments) {
  constexpr std::string_view marked = "FATAL: ";
  const bool fatal = level == GCRY_LOG_FATAL || level == GCRY_LOG_BUG;
  if (!fatal && std::string_view(format).substr(0, marked.size()) != marked) return;
  char text[512];
  (void)std::vsnprintf(text, sizeof text, format, arguments);
  std::string_view message(text);
  if (message.starts_with(marked)) message.remove_prefix(marked.size());
  endWith(message);
}

RandomSetup foundRandomSetup;

RandomSetup askForRandomSetup() {
  int type = 0;
  gcry_control(GCRYCTL_GET_CURRENT_RNG_TYPE, &type);
  RandomSetup setup;
  switch (type) {
    case GCRY_RNG_TYPE_STANDARD: setup.generator = RandomGenerator::standard; break;
    case GCRY_RNG_TYPE_FIPS: setup.generator = RandomGenerator::fips; break;
    case GCRY_RNG_TYPE_SYSTEM: setup.generator = RandomGenerator::system; break;
    default: setup.generator = RandomGenerator::other; break;
  }
  setup.fipsMode = gcry_fips_mode_active();
  return setup;
}

}  // namespace

Result<void> initialise() {
  static bool done = false;
  if (done) return {};
  gcry_set_log_handler(libraryMessage, nullptr);
  gcry_set_fatalerror_handler(libraryFatalError, nullptr);
  if (gcry_check_version("1.10.0") == nullptr) return fail("libgcrypt 1.10.0 or later is required");
  // The pool holds the key bytes that signing stirs in: keep it locked and wiped.
  gcry_control(GCRYCTL_USE_SECURE_RNDPOOL);
  gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
  // Every page of the pool is locked, and so faulted in, at every start; a
  // command holds one scalar and the library's temporaries for one signature,
  // a few hundred bytes, so the library's smallest pool is plenty (its
  // overflow pools still serve an unexpected peak).
  gcry_control(GCRYCTL_INIT_SECMEM, 16384, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  foundRandomSetup = askForRandomSetup();
  done = true;
  return {};
}

void setFatalReport(FatalReport report) { fatalReport = report; }

const RandomSetup& randomSetup() {
  (void)gcrypt::ready();
  return foundRandomSetup;
}

void* secureAllocate(std::size_t n) {
  (void)gcrypt::ready();
  void* p = gcry_malloc_secure(n == 0 ? 1 : n);
  if (p == nullptr) endWith("out of core in secure memory");
  return p;
}

void secureFree(void* p, std::size_t n) noexcept {
  if (p == nullptr) return;
  wipeMemory(p, n);
  gcry_free(p);
}

namespace gcrypt {

void Release::operator()(gcry_mpi* p) const noexcept { gcry_mpi_release(p); }
void Release::operator()(gcry_mpi_point* p) const noexcept { gcry_mpi_point_release(p); }
void Release::operator()(gcry_sexp* p) const noexcept { gcry_sexp_release(p); }

bool ready() { return initialise().has_value(); }

Mpi toMpi(std::span<const std::uint8_t> bytes) {
  gcry_mpi_t m = nullptr;
  if (bytes.empty() || gcry_mpi_scan(&m, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr) != 0)
    m = gcry_mpi_set_ui(nullptr, 0);
  return Mpi(m);
}

Bytes toShortest(gcry_mpi* m) {
  std::size_t length = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &length, m) != 0) return {};
  Bytes out(length);
  if (length > 0 && gcry_mpi_print(GCRYMPI_FMT_USG, out.data(), out.size(), &length, m) != 0)
    return {};
  out.resize(length);
  return out;
}

Bytes toFixed(gcry_mpi* m, std::size_t size) {
  const Bytes shortest = toShortest(m);
  if (shortest.size() > size) return {};
  Bytes out(size - shortest.size(), 0);
  out.insert(out.end(), shortest.begin(), shortest.end());
  return out;
}

std::span<const std::uint8_t> stripLeadingZeros(std::span<const std::uint8_t> bytes) {
  const auto first =
      std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  return bytes.subspan(static_cast<std::size_t>(first - bytes.begin()));
}

}  // namespace gcrypt

Sha256::Sha256() : handle_(nullptr) {
  (void)gcrypt::ready();
  // SHA-256 is always there; a library that cannot open it is unusable.
  if (gcry_error_t e = gcry_md_open(&handle_, GCRY_MD_SHA256, 0); e != 0)
    endWith(std::string("sha256: ") + gcry_strerror(e));
}

Sha256::~Sha256() { gcry_md_close(handle_); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) gcry_md_write(handle_, bytes.data(), bytes.size());
}

Digest Sha256::finish() {
  Digest digest{};
  const unsigned char* value = gcry_md_read(handle_, GCRY_MD_SHA256);
  std::copy_n(value, digest.size(), digest.begin());
  gcry_md_reset(handle_);
  return digest;
}

Digest sha256(std::span<const std::uint8_t> bytes) {
  (void)gcrypt::ready();
  static const std::uint8_t nothing = 0;
  Digest digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.empty() ? &nothing : bytes.data(),
                      bytes.size());
  return digest;
}

}  // namespace qm::crypto
