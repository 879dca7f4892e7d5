#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "crypto/aes_gcm.hpp"
#include "crypto/base64.hpp"
#include "crypto/random.hpp"
#include "crypto/sha256.hpp"

namespace pendulite {
namespace {

Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(Sha256, MatchesFipsVectors) {
  struct Case {
    std::string_view input;
    std::string_view digest;
  };
  constexpr std::array kCases = {
      Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      Case{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
           "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(to_hex(sha256(c.input)), c.digest);
  }
}

TEST(Base64, EncodesAndDecodesRfc4648Vectors) {
  struct Case {
    std::string_view plain;
    std::string_view encoded;
  };
  constexpr std::array kCases = {
      Case{"", ""},
      Case{"f", "Zg=="},
      Case{"fo", "Zm8="},
      Case{"foo", "Zm9v"},
      Case{"foob", "Zm9vYg=="},
      Case{"fooba", "Zm9vYmE="},
      Case{"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(base64_encode(as_bytes(c.plain)), c.encoded);
    const auto decoded = base64_decode(c.encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(as_text(*decoded), c.plain);
  }
}

TEST(Base64, UsesPlusAndSlashAndRoundTripsEveryByte) {
  EXPECT_EQ(base64_encode(from_hex("fbff")), "+/8=");
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  const auto text = base64_encode(all);
  EXPECT_EQ(text.size(), 344U);
  EXPECT_EQ(base64_decode(text), all);
}

TEST(Base64, RejectsEveryNonCanonicalOrMalformedText) {
  constexpr std::array<std::string_view, 15> kRejected = {
      "Zg",         // padding missing
      "Zm8",        // padding missing
      "Zg=",        // padding short
      "Zh==",       // unused bits set: would decode like "Zg=="
      "Zm9=",       // unused bits set: would decode like "Zm8="
      "Z===",       // too much padding
      "====",       // nothing but padding
      "Zg==Zg==",   // padding inside
      "Zm=v",       // padding inside a group
      " Zm9v",      // white space is not trimmed here
      "Zm9v\n",     // nor is a line break
      "Zm9-",       // URL-safe alphabet
      "Zm9_",       // URL-safe alphabet
      "Zm9v*A==",   // outside the alphabet
      "Zm9vYmFyZ",  // length not a multiple of four
  };
  for (const auto text : kRejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode(text).has_value());
  }
  EXPECT_FALSE(base64_decode(std::string_view("Zm9\0", 4)).has_value());
}

TEST(Base64Url, HasNoPaddingAndMatchesThePkceExample) {
  // RFC 7636 appendix B: the code challenge of this verifier.
  const auto challenge = base64url_encode(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"));
  EXPECT_EQ(challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(base64url_encode(from_hex("fbff")), "-_8");
  EXPECT_EQ(base64url_encode(as_bytes("f")), "Zg");
  EXPECT_EQ(base64url_encode(as_bytes("fo")), "Zm8");
  EXPECT_EQ(base64url_encode(as_bytes("")), "");
}

TEST(RandomBytes, FillsFreshBytesEachCall) {
  std::set<Bytes> seen;
  for (int i = 0; i < 8; ++i) {
    auto bytes = random_bytes(32);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    ASSERT_EQ(bytes->size(), 32U);
    seen.insert(*bytes);
  }
  EXPECT_EQ(seen.size(), 8U);
  EXPECT_TRUE(random_bytes(0).has_value());
}

// Test cases 13 to 16 of the GCM paper (McGrew and Viega), AES-256 without associated data.
TEST(AesGcm, MatchesGcmPaperVectors) {
  struct Case {
    std::string_view key, nonce, plain, cipher, tag;
  };
  const std::array kCases = {
      Case{"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
           "530f8afbc74536b9a963b4f1c4cb738b"},
      Case{"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
           "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      Case{"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
           "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0"
           "de"
           "657ba637b391aafd255",
           "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393b"
           "a7"
           "a0abcc9f662898015ad",
           "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag);
    const auto key = from_hex(c.key);
    const auto nonce = from_hex(c.nonce);
    const AesKeyView key_view(key.data(), kAesKeySize);
    const GcmNonceView nonce_view(nonce.data(), kGcmNonceSize);
    const auto sealed = aes256_gcm_seal(key_view, nonce_view, from_hex(c.plain));
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    EXPECT_EQ(to_hex(*sealed), std::string(c.cipher) + std::string(c.tag));
    EXPECT_EQ(aes256_gcm_open(key_view, nonce_view, *sealed), from_hex(c.plain));
  }
}

TEST(AesGcm, RefusesAlteredInputWrongKeyWrongNonceAndShortInput) {
  std::array<std::uint8_t, kAesKeySize> key{};
  std::array<std::uint8_t, kGcmNonceSize> nonce{};
  key[0] = 7;
  nonce[0] = 9;
  const auto sealed = aes256_gcm_seal(key, nonce, as_bytes("a secret worth keeping"));
  ASSERT_TRUE(sealed.has_value());
  ASSERT_TRUE(aes256_gcm_open(key, nonce, *sealed).has_value());

  for (std::size_t i = 0; i < sealed->size(); ++i) {
    SCOPED_TRACE(i);
    auto altered = *sealed;
    altered[i] ^= 0x01;
    EXPECT_FALSE(aes256_gcm_open(key, nonce, altered).has_value());
  }
  auto other_key = key;
  other_key[31] ^= 0x80;
  EXPECT_FALSE(aes256_gcm_open(other_key, nonce, *sealed).has_value());
  auto other_nonce = nonce;
  other_nonce[11] ^= 0x01;
  EXPECT_FALSE(aes256_gcm_open(key, other_nonce, *sealed).has_value());
  EXPECT_FALSE(aes256_gcm_open(key, nonce, ByteView(sealed->data(), sealed->size() - 1)).has_value());
  EXPECT_FALSE(aes256_gcm_open(key, nonce, ByteView(sealed->data(), kGcmTagSize - 1)).has_value());
  EXPECT_FALSE(aes256_gcm_open(key, nonce, ByteView()).has_value());
}

}  // namespace
}  // namespace pendulite
