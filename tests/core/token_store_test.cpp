/*
 * Tests the JSON form of an OAuth token set and a file-backed token store that encrypts that JSON
 * under a key kept in a credential store. The fixture pairs one FileTokenStore with a fake
 * credential store that records each call and can be told to fail, and restarted builds further
 * stores over the same file and credentials. Saving fetches or creates the key and writes a
 * version byte, a 12-byte nonce, the ciphertext and a 16-byte tag. Saving also deletes any legacy
 * plaintext credential. Loading reads the file, or migrates the legacy credential when there is no
 * file, and reports every file it cannot decrypt as invalid JSON. Clearing removes the file, then
 * the key credential, then the legacy one, stopping at the first failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "crypto/base64.hpp"
#include "fake/fake_credential_store.hpp"
#include "support/sandbox.hpp"
#include "token_store/file_token_store.hpp"
#include "token_store/oauth_tokens_json.hpp"
#include "token_store/private_file.hpp"

namespace pendulite {
namespace {

using Op = FakeCredentialStore::Operation;

// This is the same token set as kSampleJson, which is its exact serialised form; the quotes inside
// the access token exercise escaping.
OAuthTokens sample_tokens() {
  return {"access-\"secret\"-1",
          "refresh-secret-1",
          1'700'000'000'000ULL,
          "Xq7pLm2VdR9sKt4B",
          "https://clerk.example/oauth/token",
          "https://pendulite.io"};
}

// The keys are in declaration order and there is no white space, matching what
// oauth_tokens_to_json writes.
constexpr std::string_view kSampleJson =
    R"({"accessToken":"access-\"secret\"-1","refreshToken":"refresh-secret-1","expiresAt":1700000000000,)"
    R"("clientId":"Xq7pLm2VdR9sKt4B","tokenEndpoint":"https://clerk.example/oauth/token","resource":"https://pendulite.io"})";

TEST(OAuthTokensJson, IsCompactInDeclarationOrderAndRoundTrips) {
  EXPECT_EQ(oauth_tokens_to_json(sample_tokens()), kSampleJson);
  EXPECT_EQ(oauth_tokens_from_json(kSampleJson), sample_tokens());
  // Empty strings, the largest expiresAt, non-ASCII text and control characters must all survive a
  // round trip.
  OAuthTokens extreme{"", "", UINT64_MAX, "é", "\n", "\x01"};
  EXPECT_EQ(oauth_tokens_from_json(oauth_tokens_to_json(extreme)), extreme);
}

TEST(OAuthTokensJson, IgnoresUnknownKeysAndOrderButRequiresEveryKeyWithItsType) {
  // These are the same values with the keys shuffled, an unknown nested key added and white space
  // around the object.
  EXPECT_EQ(
      oauth_tokens_from_json(
          R"( {"resource":"https://pendulite.io","extra":[1,{"a":null}],"tokenEndpoint":"https://clerk.example/oauth/token",)"
          R"("clientId":"Xq7pLm2VdR9sKt4B","expiresAt":1700000000000,"refreshToken":"refresh-secret-1",)"
          R"("accessToken":"access-\"secret\"-1"} )"),
      sample_tokens());

  const std::array<std::string_view, 6> keys = {"accessToken", "refreshToken",  "expiresAt",
                                                "clientId",    "tokenEndpoint", "resource"};
  for (const auto key : keys) {
    SCOPED_TRACE(key);
    // Each key is tried both missing and present as null, and either one makes the whole set
    // refuse.
    auto object = nlohmann::json::parse(kSampleJson);
    object.erase(std::string(key));
    EXPECT_FALSE(oauth_tokens_from_json(object.dump()).has_value());
    object[std::string(key)] = nullptr;
    EXPECT_FALSE(oauth_tokens_from_json(object.dump()).has_value());
  }

  // Refused here are a wrong type, a negative, fractional or string expiresAt, one past
  // UINT64_MAX, an array wrapper, trailing text, empty input, JSON null and a string holding
  // invalid UTF-8.
  const std::array<std::string_view, 10> rejected = {
      R"({"accessToken":1,"refreshToken":"r","expiresAt":1,"clientId":"c","tokenEndpoint":"t","resource":"s"})",
      R"({"accessToken":"a","refreshToken":"r","expiresAt":-1,"clientId":"c","tokenEndpoint":"t","resource":"s"})",
      R"({"accessToken":"a","refreshToken":"r","expiresAt":1.5,"clientId":"c","tokenEndpoint":"t","resource":"s"})",
      R"({"accessToken":"a","refreshToken":"r","expiresAt":"1","clientId":"c","tokenEndpoint":"t","resource":"s"})",
      R"({"accessToken":"a","refreshToken":"r","expiresAt":18446744073709551616,"clientId":"c","tokenEndpoint":"t","resource":"s"})",
      R"([{"accessToken":"a","refreshToken":"r","expiresAt":1,"clientId":"c","tokenEndpoint":"t","resource":"s"}])",
      R"({"accessToken":"a","refreshToken":"r","expiresAt":1,"clientId":"c","tokenEndpoint":"t","resource":"s"} x)",
      "",
      "null",
      "{\"accessToken\":\"\xff\",\"refreshToken\":\"r\",\"expiresAt\":1,\"clientId\":\"c\",\"tokenEndpoint\":\"t\","
      "\"resource\":\"s\"}",
  };
  for (const auto text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(oauth_tokens_from_json(text).has_value());
  }
}

Bytes read_bytes(const std::filesystem::path& path) { return read_whole_file(path).value(); }

void write_bytes(const std::filesystem::path& path, ByteView bytes) {
  // The write truncates, so writing fewer bytes leaves no tail of the old file behind.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class FileTokenStoreTest : public ::testing::Test {
protected:
  // A store as a freshly started process sees it: same file and credentials, empty key cache.
  FileTokenStore restarted() {
    // Each cache is held through a pointer in the fixture, so it outlives the returned store and
    // keeps its address when the vector grows.
    caches_.push_back(std::make_unique<TokenKeyCache>());
    return FileTokenStore(file_, credentials_, *caches_.back());
  }

  // Every kind of unreadable file, whether tampered, truncated, wrongly keyed or of another
  // version, must surface as this one error with this one text.
  void expect_invalid(FileTokenStore& store) {
    const auto loaded = store.load_tokens();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), TokenStoreError::invalid_json());
    EXPECT_EQ(loaded.error().text(), "stored tokens are not JSON");
  }

  // Declaration order matters here: file_ uses sandbox_, and store_ uses file_, credentials_ and
  // cache_, because members are initialised in the order they are declared.
  test::Sandbox sandbox_;
  std::filesystem::path file_ = sandbox_.path() / "data" / "tokens";
  FakeCredentialStore credentials_;
  std::vector<std::unique_ptr<TokenKeyCache>> caches_;
  TokenKeyCache cache_;
  FileTokenStore store_{file_, credentials_, cache_};
};

TEST_F(FileTokenStoreTest, NothingStoredIsSignedOutWithoutCreatingAKey) {
  // Having no file and no legacy credential is a success that holds no tokens, not an error.
  const auto loaded = store_.load_tokens();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_EQ(credentials_.size(), 0U);
  // Loading only looks, so a single credential read happens and no key is written.
  EXPECT_EQ(credentials_.calls(), std::vector<std::string>{"read oauth"});
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(FileTokenStoreTest, SavedSetIsEncryptedInTheDocumentedLayoutAndLoadsAfterARestart) {
  ::umask(0);  // the file must be private whatever the process's umask
  const auto saved = store_.save_tokens(sample_tokens());
  ::umask(022);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();

  const auto bytes = read_bytes(file_);
  // The layout is 1 version byte, 12 nonce bytes, ciphertext exactly as long as the JSON and 16
  // tag bytes, which comes to the JSON length plus 29.
  ASSERT_EQ(bytes.size(), 1 + 12 + kSampleJson.size() + 16);
  EXPECT_EQ(bytes[0], 0x01);
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Neither token values nor JSON key names may appear in the stored bytes.
  for (const auto secret : {"access-", "refresh-secret", "clerk", "accessToken"}) {
    EXPECT_EQ(raw.find(secret), std::string_view::npos) << secret;
  }
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // The mode is 0600 even though umask 0 masked nothing, so the store itself asks for owner-only
  // access.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  // Nothing but the file itself is left behind in its folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file_.parent_path()), {}), 1);

  const auto key_text = credentials_.get(kTokenKeyEntry);
  ASSERT_TRUE(key_text.has_value());
  // 32 bytes need eleven groups of three, the last one padded, and 11 × 4 = 44 base64 characters.
  EXPECT_EQ(key_text->size(), 44U);
  EXPECT_EQ(base64_decode(*key_text).value_or(Bytes{}).size(), 32U);

  auto fresh = restarted();
  const auto loaded = fresh.load_tokens();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  // After the restart the key has to come from the credential store, since the new cache starts
  // empty.
  EXPECT_EQ(loaded->value(), sample_tokens());
}

TEST_F(FileTokenStoreTest, EverySaveUsesAFreshNonce) {
  ASSERT_TRUE(store_.save_tokens(sample_tokens()).has_value());
  const auto first = read_bytes(file_);
  ASSERT_TRUE(store_.save_tokens(sample_tokens()).has_value());
  const auto second = read_bytes(file_);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_EQ(first[0], second[0]);
  // Bytes 1 to 12 are the nonce; a new nonce on each save also makes the ciphertext after it
  // differ for the same plaintext.
  EXPECT_FALSE(std::equal(first.begin() + 1, first.begin() + 13, second.begin() + 1));
  EXPECT_FALSE(std::equal(first.begin() + 13, first.end() - 16, second.begin() + 13));
  // One key serves both files.
  EXPECT_EQ(std::ranges::count(credentials_.calls(), std::string("write oauth-key")), 1);
}

TEST_F(FileTokenStoreTest, EveryFlippedOrTruncatedByteIsRefusedAsNotJson) {
  ASSERT_TRUE(store_.save_tokens(sample_tokens()).has_value());
  const auto original = read_bytes(file_);
  // Each position is tried with three masks: the low bit, the high bit and every bit.
  for (std::size_t i = 0; i < original.size(); ++i) {
    SCOPED_TRACE("flipped byte " + std::to_string(i));
    for (const std::uint8_t mask : {0x01, 0x80, 0xff}) {
      auto altered = original;
      altered[i] ^= mask;
      write_bytes(file_, altered);
      expect_invalid(store_);
    }
  }
  // Every shorter length is tried, down to an empty file.
  for (std::size_t size = 0; size < original.size(); ++size) {
    SCOPED_TRACE("truncated to " + std::to_string(size));
    write_bytes(file_, ByteView(original.data(), size));
    expect_invalid(store_);
  }
  auto longer = original;
  // An extra trailing byte must also fail.
  longer.push_back(0);
  write_bytes(file_, longer);
  expect_invalid(store_);
  // Nothing was repaired along the way.
  EXPECT_EQ(read_bytes(file_), longer);
}

TEST_F(FileTokenStoreTest, ShortestFilesAndOtherVersionsAreNotJson) {
  // Sealed with the right key, these still must not load: 29 bytes carry an empty plaintext,
  // and a version byte of 0x02 is not this format even when the rest verifies.
  ASSERT_TRUE(store_.save_tokens(sample_tokens()).has_value());
  auto original = read_bytes(file_);
  // Only the version byte changes; the nonce, ciphertext and tag still belong to the right key.
  original[0] = 0x02;
  write_bytes(file_, original);
  expect_invalid(store_);
  write_bytes(file_, Bytes(29, 0x01));
  expect_invalid(store_);
}

TEST_F(FileTokenStoreTest, WrongLostOrDamagedKeyIsNotJson) {
  ASSERT_TRUE(store_.save_tokens(sample_tokens()).has_value());
  const auto good_key = *credentials_.get(kTokenKeyEntry);

  // Another valid key.
  credentials_.set(kTokenKeyEntry, base64_encode(Bytes(32, 0x5a)));
  {
    auto fresh = restarted();
    // A well-formed 32-byte key that did not seal the file is refused in the same way as
    // tampering.
    expect_invalid(fresh);
  }

  const std::array<std::string, 8> damaged = {
      "",
      "not base64 at all",
      good_key.substr(0, 43),         // padding missing
      base64_encode(Bytes(31, 1)),    // 31 bytes
      base64_encode(Bytes(33, 1)),    // 33 bytes
      good_key.substr(0, 42) + "B=",  // unused bits set
      "-" + good_key.substr(1),       // URL-safe alphabet
      good_key.substr(0, 20) + " " + good_key.substr(20),
  };
  for (const auto& key : damaged) {
    SCOPED_TRACE(key);
    credentials_.set(kTokenKeyEntry, key);
    // A fresh store is built for each key, so no cached key hides the damaged one.
    auto fresh = restarted();
    expect_invalid(fresh);
    // A damaged key is neither replaced nor used to write.
    EXPECT_EQ(credentials_.get(kTokenKeyEntry), key);
    EXPECT_FALSE(fresh.save_tokens(sample_tokens()).has_value());
  }

  // Surrounding white space is tolerated.
  credentials_.set(kTokenKeyEntry, " \n" + good_key + "\r\n\t");
  {
    auto fresh = restarted();
    const auto loaded = fresh.load_tokens();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(loaded->value(), sample_tokens());
  }

  // A lost key is replaced by a new one, and the old file then no longer opens.
  ASSERT_TRUE(credentials_.remove(kTokenKeyEntry).has_value());
  // Loading with a file present but no key creates a new key, and that key cannot open the file.
  auto fresh = restarted();
  expect_invalid(fresh);
  ASSERT_TRUE(credentials_.get(kTokenKeyEntry).has_value());
  EXPECT_NE(*credentials_.get(kTokenKeyEntry), good_key);
}

TEST_F(FileTokenStoreTest, CredentialAndFileFailuresCarryTheirOwnText) {
  // Each failure text is a credential-store prefix constant followed by a detail, and the store
  // must pass it through whole.
  const std::string read_failure = std::string(kCredentialNoAccess) + "the keyring is locked";
  const std::string write_failure = std::string(kCredentialPlatformFailure) + "disk full";

  // No key yet and its creation fails: the write's text, and nothing cached.
  credentials_.fail(Op::Write, kTokenKeyEntry, write_failure);
  auto saved = store_.save_tokens(sample_tokens());
  ASSERT_FALSE(saved.has_value());
  // The error is of the store kind and carries the credential write's own text.
  EXPECT_EQ(saved.error(), TokenStoreError::store(write_failure));
  EXPECT_FALSE(std::filesystem::exists(file_));
  credentials_.stop_failing();
  // This succeeds once the fake stops failing, which shows that the failed creation left no key
  // cached.
  ASSERT_TRUE(store_.save_tokens(sample_tokens()).has_value());

  // The key cannot be read at all.
  credentials_.fail(Op::Read, "", read_failure);
  {
    auto fresh = restarted();
    // Reads fail for every entry here: this fresh store's key read now, and store_'s legacy read
    // after the file is removed.
    const auto loaded = fresh.load_tokens();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text(), read_failure);
  }
  // The legacy credential cannot be read: only consulted when there is no file.
  std::filesystem::remove(file_);
  {
    // store_ already has its key cached, so the only read left is the legacy credential, which is
    // consulted because the file is gone.
    const auto loaded = store_.load_tokens();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text(), read_failure);
  }
  credentials_.stop_failing();

  // The file exists but cannot be read.
  std::filesystem::create_directories(file_);
  const auto loaded = store_.load_tokens();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind, TokenStoreError::Kind::Store);
  // The error names the path that failed.
  EXPECT_NE(loaded.error().text().find(file_.string()), std::string::npos) << loaded.error().text();
  std::filesystem::remove(file_);

  // The data folder cannot be created.
  write_bytes(sandbox_.path() / "blocker", as_bytes("x"));
  // The blocker path is a plain file, so the data folder beneath it cannot be created.
  FileTokenStore blocked(sandbox_.path() / "blocker" / "tokens", credentials_, cache_);
  saved = blocked.save_tokens(sample_tokens());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, TokenStoreError::Kind::Store);
  // Even when saving fails, the error text carries no token content.
  EXPECT_EQ(saved.error().text().find("access-"), std::string::npos);
}

TEST_F(FileTokenStoreTest, LegacyCredentialMovesIntoTheEncryptedFileOnce) {
  // The legacy credential holds the plaintext JSON in its exact serialised form.
  credentials_.set(kLegacyTokensEntry, std::string(kSampleJson));
  const auto first = store_.load_tokens();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(first->value(), sample_tokens());
  // After the migration the legacy credential is gone, while a key and the encrypted file both
  // exist.
  EXPECT_FALSE(credentials_.get(kLegacyTokensEntry).has_value());
  EXPECT_TRUE(credentials_.get(kTokenKeyEntry).has_value());
  ASSERT_TRUE(std::filesystem::exists(file_));

  // This empties the call log, so only the restarted store's calls are checked below.
  credentials_.forget_calls();
  auto fresh = restarted();
  const auto second = fresh.load_tokens();
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_EQ(second->value(), sample_tokens());
  // With the file in place, only the key is read and the legacy credential is not consulted again.
  EXPECT_EQ(credentials_.calls(), std::vector<std::string>{"read oauth-key"});
}

TEST_F(FileTokenStoreTest, LegacyCredentialEdgeCases) {
  // Not a token set: refused and left where it is, nothing created.
  credentials_.set(kLegacyTokensEntry, R"({"accessToken":"a"})");
  // This is valid JSON but lacks five of the six required keys.
  auto loaded = store_.load_tokens();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), TokenStoreError::invalid_json());
  EXPECT_TRUE(credentials_.get(kLegacyTokensEntry).has_value());
  EXPECT_FALSE(credentials_.get(kTokenKeyEntry).has_value());
  EXPECT_FALSE(std::filesystem::exists(file_));

  // Its deletion fails: the migration still succeeds, and the next save retries the deletion.
  credentials_.set(kLegacyTokensEntry, std::string(kSampleJson));
  credentials_.fail(Op::Remove, kLegacyTokensEntry, "busy");
  // The tokens still come back even though the legacy credential could not be deleted.
  loaded = store_.load_tokens();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->value(), sample_tokens());
  EXPECT_TRUE(credentials_.get(kLegacyTokensEntry).has_value());
  credentials_.stop_failing();
  ASSERT_TRUE(store_.save_tokens(sample_tokens()).has_value());
  // The save deleted the leftover legacy credential.
  EXPECT_FALSE(credentials_.get(kLegacyTokensEntry).has_value());

  // The file cannot be written: the write's text, and the legacy copy stays.
  std::filesystem::remove_all(file_.parent_path());
  credentials_.set(kLegacyTokensEntry, std::string(kSampleJson));
  // A file named data blocks creating the folder, so the migration cannot write the encrypted
  // file.
  write_bytes(sandbox_.path() / "data", as_bytes("not a folder"));
  loaded = store_.load_tokens();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind, TokenStoreError::Kind::Store);
  // The legacy credential is deleted only after the file is written, so it survives this failure.
  EXPECT_TRUE(credentials_.get(kLegacyTokensEntry).has_value());
}

TEST_F(FileTokenStoreTest, ClearRemovesFileAndBothCredentialsAndForgetsTheKey) {
  ASSERT_TRUE(store_.save_tokens(sample_tokens()).has_value());
  const auto old_key = *credentials_.get(kTokenKeyEntry);
  // Both credentials are present, so clear has to remove each of them.
  credentials_.set(kLegacyTokensEntry, std::string(kSampleJson));

  ASSERT_TRUE(store_.clear_tokens().has_value());
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_EQ(credentials_.size(), 0U);
  // Clearing what is already gone succeeds.
  ASSERT_TRUE(store_.clear_tokens().has_value());

  // The cached key went with the credential: the next save makes a new one.
  ASSERT_TRUE(store_.save_tokens(sample_tokens()).has_value());
  ASSERT_TRUE(credentials_.get(kTokenKeyEntry).has_value());
  EXPECT_NE(*credentials_.get(kTokenKeyEntry), old_key);
  auto fresh = restarted();
  EXPECT_EQ(fresh.load_tokens().value(), sample_tokens());
}

TEST_F(FileTokenStoreTest, ClearStopsAtTheFirstFailure) {
  ASSERT_TRUE(store_.save_tokens(sample_tokens()).has_value());
  credentials_.set(kLegacyTokensEntry, "legacy");

  // The key credential cannot be deleted: the legacy one is not tried.
  credentials_.fail(Op::Remove, kTokenKeyEntry, "denied");
  // Clear removes the file first and the key credential next, and the failure at the key stops it
  // before the legacy credential is reached.
  auto cleared = store_.clear_tokens();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().text(), "denied");
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_TRUE(credentials_.get(kLegacyTokensEntry).has_value());
  credentials_.stop_failing();

  // The file cannot be deleted: no credential is touched.
  ASSERT_TRUE(store_.save_tokens(sample_tokens()).has_value());
  ASSERT_TRUE(std::filesystem::remove(file_));
  // A non-empty directory at the path cannot be removed as a file, so clear fails at its very
  // first step.
  std::filesystem::create_directories(file_ / "occupied");
  credentials_.forget_calls();
  cleared = store_.clear_tokens();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().kind, TokenStoreError::Kind::Store);
  // The log was emptied just before the call, so no credential call at all was made.
  EXPECT_TRUE(credentials_.calls().empty());
}

TEST_F(FileTokenStoreTest, ConcurrentFirstSavesCreateOneKey) {
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 8; ++i) {
    // Eight first saves race over an empty key cache and an empty credential store.
    threads.emplace_back([&] {
      if (!store_.save_tokens(sample_tokens())) ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // The concurrent writes leave only the one file in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file_.parent_path()), {}), 1);
  // Exactly one key was written, so the racing saves shared a single key and the file they left
  // decrypts with it.
  EXPECT_EQ(std::ranges::count(credentials_.calls(), std::string("write oauth-key")), 1);
  auto fresh = restarted();
  EXPECT_EQ(fresh.load_tokens().value(), sample_tokens());
}

}  // namespace
}  // namespace pendulite
