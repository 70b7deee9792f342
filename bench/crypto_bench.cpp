// SPDX-License-Identifier: ISC
// What one run of `sign` or `verify` costs once the process is up: streaming a
// cached file through SHA-256, deriving the public point (every private key
// read does), one P-256 signature and one verification. Hashing the same
// bytes from memory beside the file digest shows what reading the file adds.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "keys/file_digest.h"

namespace {

using namespace qm;

// Both the scratch file's writes and the in-memory hash go in steps of this size. It is a multiple
// of eight, so a block of 64-bit words fills it exactly: 4096 words.
constexpr std::size_t kChunk = 32768;

// A file of pseudo-random bytes in the temporary folder, gone with the object.
class ScratchFile {
 public:
  // The random number in the name keeps runs at the same time apart. The generator is seeded with
  // the size, so equal sizes give equal contents in every run.
  explicit ScratchFile(std::size_t size)
      : path_(std::filesystem::temp_directory_path() /
              ("quillmar_bench_" + std::to_string(std::random_device{}()) + ".bin")) {
    std::mt19937_64 random(size);
    std::vector<std::uint64_t> block(kChunk / sizeof(std::uint64_t));
    std::ofstream out(path_, std::ios::binary);
    for (std::size_t written = 0; written < size; written += kChunk) {
      for (auto& word : block) word = random();
      // The last write is cut to what is left: a size of 40000 gives one write of 32768 bytes and
      // one of 7232.
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(std::min(kChunk, size - written)));
    }
  }
  ~ScratchFile() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  // A copy would share the path, and the first of the two destroyed would remove the other's file.
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

void fileSha256(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const ScratchFile file(size);
  (void)keys::getFileSha256(file.path());  // into the page cache
  for (auto _ : state) {
    auto digest = keys::getFileSha256(file.path());
    if (!digest) {
      // SkipWithError does not leave the loop by itself, so the break must follow it.
      state.SkipWithError(digest.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(*digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
// The argument is 64 MiB, 67108864 bytes. Real time makes the rate count waiting on the file as
// well as CPU work.
BENCHMARK(fileSha256)
    ->Name("getFileSha256/cached")
    ->Arg(64 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One chunk is hashed over and over, so the amount matches the file case without holding 64 MiB in
// memory.
void memorySha256(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::array<std::uint8_t, kChunk> chunk{};
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 131);
  for (auto _ : state) {
    crypto::Sha256 hash;
    // Whole chunks only: the size must be a multiple of kChunk for the byte count below to be
    // exact. 64 MiB makes 2048 updates.
    for (std::size_t done = 0; done < size; done += kChunk) hash.update(chunk);
    benchmark::DoNotOptimize(hash.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(memorySha256)
    ->Name("Sha256/32KiB-chunks-in-memory")
    ->Arg(64 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

struct P256Key {
  crypto::SecretScalar d;
  crypto::Point q;
  crypto::Digest digest;
};

// The key is made on the first call and shared by the P-256 benchmarks. Each calls this before its
// loop, so key generation stays out of the timings.
const P256Key& p256Key() {
  static const P256Key key = [] {
    P256Key made;
    made.d = crypto::randomScalar(crypto::Curve::p256).value();
    made.q = crypto::multiplyBase(crypto::Curve::p256, made.d).value();
    made.digest = crypto::sha256(std::vector<std::uint8_t>{'b', 'e', 'n', 'c', 'h'});
    return made;
  }();
  return key;
}

void derivePublicPoint(benchmark::State& state) {
  const P256Key& key = p256Key();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::multiplyBase(crypto::Curve::p256, key.d));
}
BENCHMARK(derivePublicPoint)->Name("P256/derivePublicPoint")->Unit(benchmark::kMicrosecond);

void sign(benchmark::State& state) {
  const P256Key& key = p256Key();
  for (auto _ : state) {
    auto signature = crypto::sign(crypto::Curve::p256, key.d, key.digest);
    if (!signature) {
      state.SkipWithError(signature.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(*signature);
  }
}
BENCHMARK(sign)->Name("P256/sign")->Unit(benchmark::kMicrosecond);

void verify(benchmark::State& state) {
  const P256Key& key = p256Key();
  // Signed once, outside the loop, so that the loop times verification alone.
  const auto signature = crypto::sign(crypto::Curve::p256, key.d, key.digest).value();
  for (auto _ : state) {
    const bool valid =
        crypto::verify(crypto::Curve::p256, key.q, key.digest, signature.r, signature.s);
    if (!valid) {
      state.SkipWithError("a fresh signature did not verify");
      break;
    }
    benchmark::DoNotOptimize(valid);
  }
}
BENCHMARK(verify)->Name("P256/verify")->Unit(benchmark::kMicrosecond);

}  // namespace
