// Release documents, version precedence and package signatures, with signatures made by the real
// minisign tool so the verifier is checked against the format's own implementation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "crypto/base64.hpp"
#include "support/sandbox.hpp"
#include "updates/minisign.hpp"
#include "updates/release.hpp"
#include "updates/semver.hpp"

namespace pendulite {
namespace {

using test::read_file;
using test::Sandbox;

TEST(SemVer, ParsesOnlyWholeVersions) {
  const std::pair<const char*, bool> cases[] = {
      {"1.2.3", true},       {"0.0.0", true},     {"1.2.3-rc.1", true}, {"1.2.3-rc.1+build.5", true},
      {"1.2.3+build", true}, {"1.2", false},      {"1.2.3.4", false},   {"v1.2.3", false},
      {"01.2.3", false},     {"1.2.3-01", false}, {"1.2.3-", false},    {"1.2.3-a..b", false},
      {"1.2.3+", false},     {" 1.2.3", false},   {"1.2.-3", false},    {"99999999999999999999.0.0", false},
      {"1.2.3-a_b", false},  {"", false},
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_semver(text).has_value(), valid);
  }
}

TEST(SemVer, PrecedenceFollowsTheStandardsOrder) {
  // Each is lower than the next.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                           "1.1.0",       "2.0.0",         "10.0.0"};
  // Walks adjacent pairs in both directions, so each pair is checked for less and for greater;
  // "beta.2" before "beta.11" shows numeric identifiers compare as numbers, and "2.0.0" before
  // "10.0.0" shows the same for version parts.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
    EXPECT_EQ(compare_semver(*parse_semver(ordered[i]), *parse_semver(ordered[i + 1])), std::strong_ordering::less);
    EXPECT_EQ(compare_semver(*parse_semver(ordered[i + 1]), *parse_semver(ordered[i])), std::strong_ordering::greater);
  }
  // Build metadata after "+" takes no part in precedence, so "+a" and "+b" compare equal.
  EXPECT_EQ(compare_semver(*parse_semver("1.2.3+a"), *parse_semver("1.2.3+b")), std::strong_ordering::equal);
}

const UpdateTarget kTarget{"linux", "x86_64", "tar.gz", "1.2.3"};

// Any run of trailing slashes on the server becomes a single one before "api", and a base path is
// kept. The endpoint carries the first, second and fourth fields of the target but not the third.
TEST(UpdateEndpoint, OneSlashBeforeApiAndThePlaceholdersReplaced) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://time.example", "https://time.example/api/updates/linux/x86_64/1.2.3"},
      {"https://time.example///", "https://time.example/api/updates/linux/x86_64/1.2.3"},
      {"https://time.example/base/", "https://time.example/base/api/updates/linux/x86_64/1.2.3"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/updates/linux/x86_64/1.2.3"},
  };
  for (const auto& [server, endpoint] : cases) {
    SCOPED_TRACE(server);
    auto url = update_endpoint(server, kTarget);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), endpoint);
  }
  EXPECT_FALSE(update_endpoint("not a url", kTarget));
}

// The top-level "url" and "signature" are used when present. Under "platforms",
// "linux-x86_64-tar.gz" wins over "linux-x86_64" even though it comes second in the document, and
// the shorter key serves when it is alone.
TEST(ReleaseDocument, PackageFromTheTopLevelOrTheFirstPlatformKeyThatExists) {
  auto top = parse_release(R"({"version":"1.3.0","url":"https://x.example/p.tar.gz","signature":"c2ln"})", kTarget);
  // parse_release has two layers: the outer one fails with a reason for a bad document, and the
  // inner one is empty when no newer release is offered.
  ASSERT_TRUE(top && *top);
  EXPECT_EQ((*top)->url, "https://x.example/p.tar.gz");

  auto platforms = parse_release(R"({"version":"2.0.0","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{
      "linux-x86_64":{"url":"https://x.example/generic","signature":"Zw=="},
      "linux-x86_64-tar.gz":{"url":"https://x.example/kind","signature":"aw=="}}})",
                                 kTarget);
  ASSERT_TRUE(platforms && *platforms);
  EXPECT_EQ((*platforms)->url, "https://x.example/kind");
  EXPECT_EQ((*platforms)->notes, "n");

  auto generic = parse_release(
      R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://x.example/generic","signature":"Zw=="}}})",
      kTarget);
  ASSERT_TRUE(generic && *generic);
  EXPECT_EQ((*generic)->url, "https://x.example/generic");
}

// 1.2.3-rc.1 ranks below the installed 1.2.3, so it is refused like an equal or older version.
// Each of these is a successful parse holding nothing, not an error.
TEST(ReleaseDocument, OlderOrEqualVersionsAreNotOffered) {
  for (const char* version : {"1.2.3", "1.2.2", "1.2.3-rc.1", "0.9.0"}) {
    SCOPED_TRACE(version);
    auto release = parse_release(
        std::string(R"({"version":")") + version + R"(","url":"https://x.example/p","signature":"c2ln"})", kTarget);
    ASSERT_TRUE(release);
    EXPECT_FALSE(*release);
  }
}

// The bodies in turn: not JSON, not an object, no version, a version that is not a string, one
// that does not parse, a plain-http url, no signature, a signature that is not a string, notes
// that are not a string, only another platform's key, platforms that are not an object, and no
// package at all.
TEST(ReleaseDocument, BadDocumentsAreRefusedWithAReason) {
  const char* cases[] = {
      "not json",
      "[]",
      R"({"url":"https://x.example/p","signature":"s"})",
      R"({"version":2,"url":"https://x.example/p","signature":"s"})",
      R"({"version":"two","url":"https://x.example/p","signature":"s"})",
      R"({"version":"2.0.0","url":"http://x.example/p","signature":"s"})",
      R"({"version":"2.0.0","url":"https://x.example/p"})",
      R"({"version":"2.0.0","url":"https://x.example/p","signature":7})",
      R"({"version":"2.0.0","notes":1,"url":"https://x.example/p","signature":"s"})",
      R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://x.example/p","signature":"s"}}})",
      R"({"version":"2.0.0","platforms":[]})",
      R"({"version":"2.0.0"})",
  };
  for (const char* body : cases) {
    SCOPED_TRACE(body);
    auto release = parse_release(body, kTarget);
    ASSERT_FALSE(release);
    EXPECT_FALSE(release.error().empty());
  }
}

// "version:" must come right before the version, and the version must end at a space or at the end
// of the text. A longer version such as "1.3.0-rc.1" or "1.3.00" does not match, and neither does
// a bare version.
TEST(TrustedComment, NamesTheVersionAsAWholeWord) {
  EXPECT_TRUE(trusted_comment_names_version("timestamp:1 version:1.3.0 file:p.tar.gz", "1.3.0"));
  EXPECT_TRUE(trusted_comment_names_version("version:1.3.0", "1.3.0"));
  EXPECT_FALSE(trusted_comment_names_version("version:1.3.0-rc.1", "1.3.0"));
  EXPECT_FALSE(trusted_comment_names_version("version:1.3.00", "1.3.0"));
  EXPECT_FALSE(trusted_comment_names_version("1.3.0", "1.3.0"));
  EXPECT_FALSE(trusted_comment_names_version("", "1.3.0"));
}

// A key pair and signatures made by Debian's minisign.
class Minisign : public ::testing::Test {
protected:
  // Skips when the minisign tool is not installed. Otherwise it makes a key pair without a
  // password, so no prompt blocks the test, and writes the package that every signature covers.
  void SetUp() override {
    if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign is not installed";
    ASSERT_EQ(run("minisign -G -W -p " + q(sandbox_ / "pub") + " -s " + q(sandbox_ / "sec") + " >/dev/null"), 0);
    std::ofstream(sandbox_ / "package", std::ios::binary) << data_;
  }
  // Single quotes keep sandbox paths together as one shell word.
  static std::string q(const std::filesystem::path& path) { return "'" + path.string() + "'"; }
  static int run(const std::string& command) { return std::system(command.c_str()); }
  // Removes any earlier signature first, so a failed run cannot leave an old one to be read. The
  // whole .minisig file is returned base64-encoded, the form verify_minisign takes. legacy selects
  // minisign's -l form, and secret names the key file in the sandbox.
  std::string sign(const std::string& comment, bool legacy, const std::string& secret = "sec") {
    const auto signature = sandbox_ / "package.minisig";
    std::filesystem::remove(signature);
    EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(sandbox_ / secret) + " -m " +
                  q(sandbox_ / "package") + " -t '" + comment + "' >/dev/null"),
              0);
    return base64_encode(as_bytes(read_file(signature)));
  }
  // Dereferences without a check; the first Minisign test asserts that this file parses.
  MinisignPublicKey key() { return *parse_minisign_public_key(base64_encode(as_bytes(read_file(sandbox_ / "pub")))); }

  Sandbox sandbox_;
  std::string data_ = std::string(100000, 'x') + "the package";
};

TEST_F(Minisign, BothSignatureFormsVerifyAndCarryTheTrustedComment) {
  // The public-key file as the build takes it: its comment names the key id in hex without leading
  // zeros, so its length varies from key to key.
  ASSERT_TRUE(parse_minisign_public_key(base64_encode(as_bytes(read_file(sandbox_ / "pub")))).has_value());
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "plain Ed25519" : "BLAKE2b-512 pre-hashed");
    auto verified = verify_minisign(key(), sign("version:1.3.0 file:package", legacy), as_bytes(data_));
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(verified->trusted_comment, "version:1.3.0 file:package");
  }
}

// Flipping the lowest bit of the last byte is enough to fail verification.
TEST_F(Minisign, TamperingAnythingFailsVerification) {
  const std::string good = sign("version:1.3.0", false);
  std::string changed = data_;
  changed.back() ^= 1;
  EXPECT_FALSE(verify_minisign(key(), good, as_bytes(changed)));

  // A trusted comment edited after signing: the global signature no longer matches.
  std::string file = std::string(as_text(*base64_decode(good)));
  // "version:1.3.0" is 13 bytes and the replacement is the same length, so only the comment's text
  // changes and the file layout stays intact.
  file.replace(file.find("version:1.3.0"), 13, "version:9.9.9");
  auto edited = verify_minisign(key(), base64_encode(as_bytes(file)), as_bytes(data_));
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error(), "the trusted comment's signature does not match");

  // Another key pair's signature.
  ASSERT_EQ(run("minisign -G -W -p " + q(sandbox_ / "pub2") + " -s " + q(sandbox_ / "sec2") + " >/dev/null"), 0);
  // Signed by the second pair and checked against the first pair's key, which gives the
  // key-mismatch reason rather than a bad signature.
  auto other = verify_minisign(key(), sign("version:1.3.0", false, "sec2"), as_bytes(data_));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "the signature was made with another key");

  // Empty text, text that is not base64, and base64 that does not decode to a valid signature file
  // are all refused.
  for (const char* garbage : {"", "!!!", "aGVsbG8=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKeAp4Cng="}) {
    SCOPED_TRACE(garbage);
    EXPECT_FALSE(verify_minisign(key(), garbage, as_bytes(data_)));
  }
  EXPECT_FALSE(parse_minisign_public_key("aGVsbG8="));
  EXPECT_FALSE(parse_minisign_public_key("not base64"));
}

}  // namespace
}  // namespace pendulite
