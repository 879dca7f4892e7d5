// Fixed vectors for the signature primitives and minisign verification, with no tool at run time, so
// the same cases run against every system's crypto library (OpenSSL here, CNG and libgcrypt on Windows).
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "crypto/base64.hpp"
#include "crypto/blake2b.hpp"
#include "crypto/ed25519.hpp"
#include "updates/minisign.hpp"

namespace pendulite {
namespace {

// Reads two hex digits at a time into one byte, so "d75a" gives {0xd7, 0x5a}. An empty string
// gives no bytes, which is the empty message of the first Ed25519 case, and the i + 1 bound drops
// an odd trailing digit.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Writes each byte as two lowercase digits, high nibble first, so 0xa5 gives "a5" and digests
// compare directly with the lowercase vector texts.
std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// S + L: the same scalar modulo the group order, which RFC 8032 nevertheless refuses.
Bytes with_scalar_plus_order(Bytes signature) {
  // The order L as 32 little-endian bytes, matching S, which fills the second half of the 64-byte
  // signature in the same byte order.
  const Bytes order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Adds byte by byte from the least significant byte, carrying the ninth bit: a byte of 0x20
    // plus 0xed is 0x10d, which stores 0x0d and carries 1. For a valid S, which is below L, the
    // sum is below 2L and fits in the 32 bytes, so the last carry is dropped with nothing in it.
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return signature;
}

TEST(Blake2b512, MatchesRfc7693Vectors) {
  struct Case {
    std::string_view input;
    std::string_view digest;
  };
  constexpr std::array kCases{
      Case{"",
           "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b90"
           "3a685b1448b755d56f701afe9be2ce"},
      Case{"abc",
           "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc95"
           "18d38aa8dbf1925ab92386edd4009923"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    // The result is checked before it is dereferenced, so a failing backend reports its error text
    // rather than ending the run.
    const auto digest = blake2b512(as_bytes(c.input));
    ASSERT_TRUE(digest.has_value()) << digest.error();
    EXPECT_EQ(to_hex(*digest), c.digest);
  }
}

// RFC 8032, section 7.1, tests 1 and 2.
TEST(Ed25519, VerifiesRfc8032VectorsAndNothingElse) {
  struct Case {
    std::string_view key, message, signature;
  };
  constexpr std::array kCases{
      Case{
          "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
          "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595b"
          "be24655141438e7a100b"},
      Case{
          "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
          "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb430"
          "2aeeb00d291612bb0c00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    // Case 1 signs the empty message and case 2 the single byte 0x72. The key view is built over
    // key's bytes with the library's public key size.
    const Bytes key = from_hex(c.key);
    const Ed25519PublicKeyView key_view(key.data(), kEd25519PublicKeySize);
    const Bytes message = from_hex(c.message);
    const Bytes signature = from_hex(c.signature);
    // The untouched signature must verify first, so each refusal below comes from the one change
    // made.
    EXPECT_TRUE(ed25519_verify(key_view, signature, message));

    Bytes other_message = message;
    // One appended zero byte changes the signed data, so the same signature must fail.
    other_message.push_back(0);
    EXPECT_FALSE(ed25519_verify(key_view, signature, other_message));
    // Flips the lowest bit of the first and last byte of each half: bytes 0 and 31 of R, and bytes
    // 32 and 63 of S.
    for (const std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}}) {
      Bytes altered = signature;
      altered[at] ^= 0x01;
      EXPECT_FALSE(ed25519_verify(key_view, altered, message)) << at;
    }
    // S + L is congruent to S, so a verifier that reduced S instead of refusing any S not below L
    // would accept this signature.
    EXPECT_FALSE(ed25519_verify(key_view, with_scalar_plus_order(signature), message));
    // A signature one byte short must be refused as well.
    EXPECT_FALSE(ed25519_verify(key_view, ByteView(signature).first(63), message));
  }
}

// Made once with Debian's minisign 0.11: a key pair, then "minisign -S" (BLAKE2b-prehashed, "ED") and
// "minisign -S -l" (legacy, "Ed") of kPackage with the trusted comment below.
constexpr std::string_view kPublicKeyFile =
    "untrusted comment: minisign public key FBE22503580DA4E4\n"
    "RWTkpA1YAyXi+9RSh1NRXW/fPiEi/Ta9pxyS4+hau4eshGqFJWAA1BPI\n";
constexpr std::string_view kPackage = "pendulite update package\n";
constexpr std::string_view kPrehashedSignatureFile =
    "untrusted comment: signature from minisign secret key\n"
    "RUTkpA1YAyXi++3LtkcyiVwTCDZmjcYa/pB6pkGEH7c68tpyhEwe/h7Jc+Z6QaXhkwHcSymDET5j9hfLLGrPN3SmHKTeNIM/Xgg=\n"
    "trusted comment: version:1.3.0 file:package\n"
    "IHgDVx1XdEYnK4BfEGHvm2tdYXtiWjYOnrECXhdYdpz155v/cPsNKvs9ipf+OuH/rBr+fvy9Oj3UgNoBCY3GDw==\n";
constexpr std::string_view kLegacySignatureFile =
    "untrusted comment: signature from minisign secret key\n"
    "RWTkpA1YAyXi+/YccvSRJ50ZVysTltZVu4NIAHLODohCpiNJ4HI6enUNrCO3pXspVmGem8Hw76QHvyPc0/7siOGCTsAnmmzD2gg=\n"
    "trusted comment: version:1.3.0 file:package\n"
    "3sh0dhyEwn+KSomytLyKNqZTUtneB7gYbRUpcmhJL0jQ+PZ2bbDy2HourTMKikkXNn+RT9jzoL5fjJYhtEbjCQ==\n";

// The parsing and verifying functions take the whole file text as base64, so each file is encoded
// before it is passed in.
std::string b64(std::string_view text) { return base64_encode(as_bytes(text)); }

// The signature file with its signature line's scalar half replaced by S + L.
std::string with_non_canonical_file_signature(std::string_view file) {
  // The first line ends at the first newline, and the signature line runs from just after it up to
  // the next newline.
  const auto start = file.find('\n') + 1;
  const auto end = file.find('\n', start);
  // These files hold well-formed base64 on that line, so the decoded result is used without a
  // check.
  const Bytes line = *base64_decode(file.substr(start, end - start));
  // The decoded line holds two bytes of algorithm and eight of key id, then the 64-byte signature.
  // Only the signature's S half changes, so the algorithm and key id still name the key.
  Bytes signature(line.begin() + 10, line.end());
  signature = with_scalar_plus_order(signature);
  Bytes changed(line.begin(), line.begin() + 10);
  changed.insert(changed.end(), signature.begin(), signature.end());
  // Rebuilds the file with only that line replaced, keeping its newline and every line after it.
  return std::string(file.substr(0, start)) + base64_encode(changed) + std::string(file.substr(end));
}

TEST(MinisignVectors, BothSignatureKindsVerifyAndEveryChangeIsCaught) {
  const auto key = parse_minisign_public_key(b64(kPublicKeyFile));
  ASSERT_TRUE(key.has_value()) << key.error();
  for (const std::string_view file : {kPrehashedSignatureFile, kLegacySignatureFile}) {
    // The first line is 54 characters with its newline, so this traces the first two characters of
    // the signature line, which differ between the two files.
    SCOPED_TRACE(file.substr(54, 2));
    // Both kinds must verify against the same key and data and return the trusted comment without
    // its "trusted comment: " prefix.
    const auto verified = verify_minisign(*key, b64(file), as_bytes(kPackage));
    ASSERT_TRUE(verified.has_value()) << verified.error();
    EXPECT_EQ(verified->trusted_comment, "version:1.3.0 file:package");

    struct Case {
      std::string signature_file;
      std::string data;
      std::string_view error;
    };
    std::string other_comment(file);
    // Changes the trusted comment without signing it again, so the global signature over the
    // signature and comment no longer matches, while the file's own signature still does.
    other_comment.replace(other_comment.find("1.3.0"), 5, "9.9.9");
    const std::array kCases{
        Case{std::string(file), "pendulite update package!\n", "the signature does not match the file"},
        Case{other_comment, std::string(kPackage), "the trusted comment's signature does not match"},
        Case{with_non_canonical_file_signature(file), std::string(kPackage), "the signature does not match the file"},
    };
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.error);
      // Each altered case must be refused with exactly its own message.
      const auto refused = verify_minisign(*key, b64(c.signature_file), as_bytes(c.data));
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace pendulite
