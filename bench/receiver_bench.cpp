// SPDX-License-Identifier: ISC
// The C library measured in-process against what it is built on and against
// OpenSSL, for bench.py:
//
//   receiver_bench tiny PUBLIC_PEM SIGNATURE MESSAGE ROUNDS CALLS WARMUP
//     quillmar_verify_bytes on the message, against nettle's sha256 and
//     ecdsa_verify called directly with a point and a signature prepared
//     once (what the library's own layers add), and against OpenSSL's
//     EVP_DigestVerify with the same key and the DER form of the signature.
//   receiver_bench large PUBLIC_PEM SIGNATURE FILE ROUNDS WARMUP
//     quillmar_verify_file on the file, against nettle's sha256 over the same
//     bytes held in memory and a plain read loop of the file: the two parts
//     the library cannot avoid.
//   receiver_bench peak PUBLIC_PEM SIGNATURE FILE
//     one quillmar_verify_file, then the process's peak resident set.
//
// The cases of a round run in an order rotated by one from round to round, so
// that a change in the machine's speed touches each alike; each command
// prints one JSON object with the seconds per call of every case in every
// round, in wall time and in the thread's CPU time. The library is the shared
// one, linked as a caller links it; nettle is the one that library loads, and
// OpenSSL's libcrypto is linked here only.
#include <fcntl.h>
#include <gmp.h>
#include <nettle/dsa.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <nettle/sha2.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmar_receiver.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "receiver_bench: %s\n", why.c_str());
  std::exit(2);
}

std::vector<unsigned char> readWhole(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || !in) fail("cannot open " + path);
  std::vector<unsigned char> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    fail("cannot read " + path);
  return bytes;
}

int count(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 1000000) fail(std::string("not a count: ") + text);
  return static_cast<int>(value);
}

// The key as the library holds it (a set of one), loaded once from the PEM text.
struct ApiKey {
  quillmar_keys* key = nullptr;
  explicit ApiKey(const std::vector<unsigned char>& pem) {
    std::array<char, 256> message{};
    if (quillmar_keys_from_pem(pem.data(), pem.size(), &key, message.data(), message.size()) !=
        QUILLMAR_OK)
      fail(std::string("the library refuses the key: ") + message.data());
  }
  ~ApiKey() { quillmar_keys_free(key); }
  ApiKey(const ApiKey&) = delete;
  ApiKey& operator=(const ApiKey&) = delete;
};

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey opensslKey(const std::vector<unsigned char>& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) fail("out of memory");
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) fail("OpenSSL refuses the key");
  return Pkey(key);
}

// "r:s" in hex, as quillmar prints it.
std::pair<std::string, std::string> halves(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) fail("a signature text without ':'");
  return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

// The same signature as OpenSSL reads it: DER, SEQUENCE { r, s }.
std::vector<unsigned char> derSignature(std::string_view text) {
  const auto [rHex, sHex] = halves(text);
  BIGNUM* r = nullptr;
  BIGNUM* s = nullptr;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (sig == nullptr || BN_hex2bn(&r, rHex.c_str()) == 0 || BN_hex2bn(&s, sHex.c_str()) == 0 ||
      ECDSA_SIG_set0(sig, r, s) != 1)
    fail("cannot make the DER signature");
  const int size = i2d_ECDSA_SIG(sig, nullptr);
  std::vector<unsigned char> der(static_cast<std::size_t>(size > 0 ? size : 0));
  unsigned char* out = der.data();
  if (size <= 0 || i2d_ECDSA_SIG(sig, &out) != size) fail("cannot make the DER signature");
  ECDSA_SIG_free(sig);
  return der;
}

// nettle's own inputs, made once: the public point from the key OpenSSL read
// (so nothing of ours prepares the baseline) and the signature's integers.
class NettleVerifier {
 public:
  NettleVerifier(EVP_PKEY* key, std::string_view text) {
    std::array<unsigned char, 65> encoded{};
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded.data(),
                                        encoded.size(), &length) != 1 ||
        length != encoded.size() || encoded[0] != 0x04)
      fail("the key is not an uncompressed P-256 point");
    mpz_t x, y;
    mpz_inits(x, y, nullptr);
    mpz_import(x, 32, 1, 1, 1, 0, encoded.data() + 1);
    mpz_import(y, 32, 1, 1, 1, 0, encoded.data() + 33);
    ecc_point_init(&point_, nettle_get_secp_256r1());
    if (ecc_point_set(&point_, x, y) != 1) fail("nettle refuses the point");
    mpz_clears(x, y, nullptr);
    dsa_signature_init(&signature_);
    const auto [r, s] = halves(text);
    if (mpz_set_str(signature_.r, r.c_str(), 16) != 0 ||
        mpz_set_str(signature_.s, s.c_str(), 16) != 0)
      fail("the signature is not hex");
  }
  ~NettleVerifier() {
    ecc_point_clear(&point_);
    dsa_signature_clear(&signature_);
  }
  NettleVerifier(const NettleVerifier&) = delete;
  NettleVerifier& operator=(const NettleVerifier&) = delete;

  bool verify(const std::vector<unsigned char>& message) const {
    sha256_ctx hash;
    sha256_init(&hash);
    sha256_update(&hash, message.size(), message.data());
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&hash, digest.size(), digest.data());
    return ecdsa_verify(&point_, digest.size(), digest.data(), &signature_) == 1;
  }

 private:
  ecc_point point_{};
  dsa_signature signature_{};
};

// A caller's way with libcrypto: a digest context per check, the key shared.
bool opensslVerify(EVP_PKEY* key, const std::vector<unsigned char>& der,
                   const std::vector<unsigned char>& message) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool valid =
      context != nullptr &&
      EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(context, der.data(), der.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(context);
  return valid;
}

struct Case {
  const char* name;
  std::function<bool()> run;  // false: the check did not hold, which ends the benchmark
};

// This thread's CPU time (user + system) in seconds: unlike the wall time,
// it leaves out the time other processes of a busy machine take the core.
double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall and CPU seconds per call of each case in one round.
struct Round {
  std::vector<double> wall, cpu;
};

// Each case's seconds per call in each round, the order of the cases rotated
// from round to round; `calls` calls of a case in a row make one timing.
std::vector<Round> interleave(const std::vector<Case>& cases, int rounds, int calls, int warmup) {
  std::vector<Round> times;
  for (int round = -warmup; round < rounds; ++round) {
    Round row{std::vector<double>(cases.size()), std::vector<double>(cases.size())};
    const std::size_t shift = static_cast<std::size_t>(round + warmup) % cases.size();
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const std::size_t which = (k + shift) % cases.size();
      const double cpuStart = threadCpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      for (int call = 0; call < calls; ++call)
        if (!cases[which].run())
          fail(std::string(cases[which].name) + ": the signature did not verify");
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      row.wall[which] = elapsed.count() / calls;
      row.cpu[which] = (threadCpuSeconds() - cpuStart) / calls;
    }
    if (round >= 0) times.push_back(std::move(row));
  }
  return times;
}

void printSeries(const char* name, const std::vector<Round>& times,
                 std::vector<double> Round::* series) {
  std::printf(", \"%s\": [", name);
  for (std::size_t r = 0; r < times.size(); ++r) {
    const auto& row = times[r].*series;
    std::printf("%s[", r ? ", " : "");
    for (std::size_t k = 0; k < row.size(); ++k) std::printf("%s%.9g", k ? ", " : "", row[k]);
    std::printf("]");
  }
  std::printf("]");
}

void printTimes(const std::vector<Case>& cases, const std::vector<Round>& times) {
  std::printf("{\"cases\": [");
  for (std::size_t k = 0; k < cases.size(); ++k)
    std::printf("%s\"%s\"", k ? ", " : "", cases[k].name);
  std::printf("]");
  printSeries("seconds", times, &Round::wall);
  printSeries("cpu_seconds", times, &Round::cpu);
  std::printf("}\n");
}

int tiny(const std::vector<unsigned char>& pem, const char* signature, const std::string& path,
         int rounds, int calls, int warmup) {
  const auto message = readWhole(path);
  const ApiKey api(pem);
  const Pkey key = opensslKey(pem);
  const NettleVerifier nettle(key.get(), signature);
  const auto der = derSignature(signature);
  const std::vector<Case> cases = {
      {"C API",
       [&] {
         return quillmar_verify_bytes(api.key, signature, message.data(), message.size(), nullptr,
                                      0) == QUILLMAR_OK;
       }},
      {"nettle", [&] { return nettle.verify(message); }},
      {"OpenSSL", [&] { return opensslVerify(key.get(), der, message); }},
  };
  printTimes(cases, interleave(cases, rounds, calls, warmup));
  return 0;
}

// What reading the file costs alone: into one fixed buffer the size of the
// library's, the bytes touched by nothing else.
bool readThrough(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<unsigned char, 128 * 1024> buffer;  // kFileReadSize of src/keys/file_digest.h
  ssize_t n = 0;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
  }
  close(fd);
  return n == 0;
}

int large(const std::vector<unsigned char>& pem, const char* signature, const std::string& path,
          int rounds, int warmup) {
  const ApiKey api(pem);
  const auto bytes = readWhole(path);
  const auto hashInMemory = [&] {
    sha256_ctx hash;
    sha256_init(&hash);
    sha256_update(&hash, bytes.size(), bytes.data());
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&hash, digest.size(), digest.data());
    return digest;
  };
  // The bytes in memory must be the ones the file was signed over.
  const auto digest = hashInMemory();
  if (quillmar_verify_digest(api.key, signature, digest.data(), digest.size(), nullptr, 0) !=
      QUILLMAR_OK)
    fail("the file in memory does not match the signature");
  const std::vector<Case> cases = {
      {"C API",
       [&] {
         return quillmar_verify_file(api.key, signature, path.c_str(), nullptr, 0) == QUILLMAR_OK;
       }},
      {"SHA-256 in memory", [&] { return hashInMemory() == digest; }},
      {"read", [&] { return readThrough(path); }},
  };
  printTimes(cases, interleave(cases, rounds, 1, warmup));
  return 0;
}

// The high-water mark of this process's resident set, in KiB.
long peakKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  fail("no VmHWM in /proc/self/status");
}

int peak(const std::vector<unsigned char>& pem, const char* signature, const std::string& path) {
  const ApiKey api(pem);
  const long before = peakKib();
  std::array<char, 256> message{};
  if (quillmar_verify_file(api.key, signature, path.c_str(), message.data(), message.size()) !=
      QUILLMAR_OK)
    fail(std::string("the file did not verify: ") + message.data());
  std::printf("{\"before_kib\": %ld, \"peak_kib\": %ld}\n", before, peakKib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 7 && args[0] == "tiny")
    return tiny(readWhole(argv[2]), argv[3], argv[4], count(argv[5]), count(argv[6]),
                count(argv[7]));
  if (args.size() == 6 && args[0] == "large")
    return large(readWhole(argv[2]), argv[3], argv[4], count(argv[5]), count(argv[6]));
  if (args.size() == 4 && args[0] == "peak") return peak(readWhole(argv[2]), argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: receiver_bench tiny PUBLIC_PEM SIGNATURE MESSAGE ROUNDS CALLS WARMUP\n"
               "       receiver_bench large PUBLIC_PEM SIGNATURE FILE ROUNDS WARMUP\n"
               "       receiver_bench peak PUBLIC_PEM SIGNATURE FILE\n");
  return 2;
}
