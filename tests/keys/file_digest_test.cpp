// SPDX-License-Identifier: ISC
// getFileSha256 streams any file to the same digest as hashing it at once.
#include "keys/file_digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "keys/signature_text.h"
#include "support/program.h"
#include "support/unprivileged_user.h"

namespace qm::keys {
namespace {

std::string hexDigest(const crypto::Digest& digest) { return encodeHex(digest); }

std::string patterned(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return content;
}

TEST(GetFileSha256, MatchesOneShotDigestAcrossBufferBoundaries) {
  test::TempDir dir;
  constexpr std::size_t first = kFirstReadSize, buffer = kFileReadSize;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, first - 1, first, first + 1,
                           first + buffer, first + buffer + 1, buffer - 1, buffer, buffer + 1,
                           2 * buffer, std::size_t{5} * 1024 * 1024 + 3}) {
    SCOPED_TRACE(size);
    const std::string content = patterned(size);
    const auto path = (dir / ("f" + std::to_string(size))).string();
    test::writeFile(path, content);
    auto digest = getFileSha256(path);
    ASSERT_TRUE(digest) << digest.error().message;
    EXPECT_EQ(*digest, crypto::sha256(
                           std::span(reinterpret_cast<const std::uint8_t*>(content.data()), size)));
  }
}

TEST(GetFileSha256, KnownAnswers) {
  test::TempDir dir;
  test::writeFile(dir / "empty", "");
  test::writeFile(dir / "abc", "abc");
  EXPECT_EQ(hexDigest(*getFileSha256((dir / "empty").string())),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexDigest(*getFileSha256((dir / "abc").string())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(GetFileSha256, FailuresAreThePlatformsUnchanged) {
  test::TempDir dir;
  const std::string missing = (dir / "missing").string();
  auto result = getFileSha256(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "open " + missing + ": no such file or directory");

  const std::string folder = dir.path().string();
  result = getFileSha256(folder);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "read " + folder + ": is a directory");
}

TEST(GetFileSha256, UnreadableFileGivesTheOpenFailure) {
  test::TempDir dir;
  const std::string path = (dir / "secret").string();
  test::writeFile(path, "x");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  test::expectAsUnprivilegedUser([&]() -> std::string {
    const auto result = getFileSha256(path);
    if (result) return "the unreadable file was read";
    const std::string expected = "open " + path + ": permission denied";
    return result.error().message == expected ? "" : result.error().message;
  });
}

}  // namespace
}  // namespace qm::keys
