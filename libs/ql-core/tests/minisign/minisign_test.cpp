/*
 * Checks the reading of minisign public keys and the verifying of signature files. Throwaway key
 * pairs from the test support sign small payloads, and the code under test then verifies them
 * whole or with one part changed. Two key pairs are made once for the suite and shared by its
 * tests, which only read them. Where the reason for a refusal matters, the error text is compared
 * too.
 */
#include "ql/minisign.h"

#include <gtest/gtest.h>

#include <vector>

#include "../../../../tests/support/minisign_key.h"

namespace ql {
namespace {

using app::testing::MinisignKey;

// Verification takes raw bytes, while the payloads here are written as strings.
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Replaces line `n` (0-based) of a signature file.
std::string with_line(const std::string& sig, int n, const std::string& line) {
  // The signature file has four lines: 0 the untrusted comment, 1 the signature, 2 the trusted
  // comment, 3 the global signature.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < sig.size()) {
    std::size_t nl = sig.find('\n', at);
    // When no newline is left, nl is npos and substr cuts the huge count down to the rest of the
    // text.
    lines.push_back(sig.substr(at, nl - at));
    at = nl == std::string::npos ? sig.size() : nl + 1;
  }
  // at throws if the file has too few lines, so a wrong index cannot go unnoticed.
  lines.at(n) = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new MinisignKey(MinisignKey::make());
    other_ = new MinisignKey(MinisignKey::make());
  }
  static MinisignKey* key_;
  static MinisignKey* other_;
};
MinisignKey* MinisignTest::key_ = nullptr;
MinisignKey* MinisignTest::other_ = nullptr;

TEST_F(MinisignTest, PublicKeyReadsInEachWrittenForm) {
  auto from_b64 = parse_minisign_public_key(key_->public_base64());
  auto from_file = parse_minisign_public_key(key_->public_file());
  const std::string file = key_->public_file();
  // Drops the comment line and passes on just what follows it.
  auto from_line = parse_minisign_public_key(file.substr(file.find('\n') + 1));
  ASSERT_TRUE(from_b64) << from_b64.error();
  ASSERT_TRUE(from_file) << from_file.error();
  ASSERT_TRUE(from_line) << from_line.error();
  EXPECT_EQ(from_b64->key, from_file->key);
  EXPECT_EQ(from_b64->key_id, from_line->key_id);
  // The comment line names the key id the way minisign prints it.
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key " +
                               minisign_key_id_text(from_b64->key_id) + "\n"))
      << file;

  // The last two use valid base64 characters but are far too short for a key: 12 characters hold
  // at most 9 bytes and 4 hold at most 3, while the Ed25519 key alone takes 32.
  for (const char* bad : {"", "not base64 !", "dW50cnVzdGVk", "RWQ="})
    EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
}

// The eight bytes are read as a little-endian number, so the last byte is printed first. Leading
// zeros are dropped: the final 0x01 of the first row prints as 1, not 01. An id of zero still
// prints one digit.
TEST(MinisignKeyId, PrintedAsOneHexNumber) {
  const std::pair<std::array<std::uint8_t, 8>, const char*> cases[] = {
      {{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, "123456789ABCDEF"},
      {{1, 2, 3, 4, 5, 6, 7, 0xF0}, "F007060504030201"},
      {{0x10, 0, 0, 0, 0, 0, 0, 0}, "10"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(minisign_key_id_text(id), text);
}

TEST_F(MinisignTest, AcceptsOnlyTheSignedBytesUnderTheRightKey) {
  const std::string data = "#!/bin/sh\necho installed\n";
  const std::string sig = key_->sign(data, "timestamp:1\tfile:setup.sh");
  auto key = *parse_minisign_public_key(key_->public_file());
  // The verified trusted comment comes back for the caller to compare with what it offers.
  EXPECT_EQ(minisign_verify(key, sig, bytes(data)), "timestamp:1\tfile:setup.sh");

  std::string tampered = data;
  // Flips the lowest bit of the fourth character, turning the 'b' of /bin into 'c'; the length
  // stays the same.
  tampered[3] ^= 1;
  auto r = minisign_verify(key, sig, bytes(tampered));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the signature does not match the downloaded file");

  // Another key: refused on its key id before any arithmetic.
  auto other = *parse_minisign_public_key(other_->public_file());
  r = minisign_verify(other, sig, bytes(data));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("another key"), std::string::npos) << r.error();

  // The same key id with other key bytes (a forged key file) fails the signature itself.
  auto forged = other;
  // With the ids equal, the check on the key id passes and the signature itself has to refuse the
  // key.
  forged.key_id = key.key_id;
  EXPECT_FALSE(minisign_verify(forged, sig, bytes(data)));
}

TEST_F(MinisignTest, TheTrustedCommentIsCoveredByTheGlobalSignature) {
  const std::string data = "payload";
  const std::string sig = key_->sign(data, "timestamp:1");
  auto key = *parse_minisign_public_key(key_->public_file());
  // Just the comment changes from timestamp:1 to timestamp:2. The data still matches its own
  // signature, so the refusal has to come from the global signature, as the error text shows.
  auto r = minisign_verify(key, with_line(sig, 2, "trusted comment: timestamp:2"), bytes(data));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the trusted comment of the signature does not verify");
  // The untrusted comment is not signed and may say anything.
  EXPECT_TRUE(minisign_verify(key, with_line(sig, 0, "untrusted comment: anything"), bytes(data)));
  // Malformed files.
  for (const std::string& bad :
       {std::string(), std::string("untrusted comment: x\n"), with_line(sig, 1, "AAAA"),
        with_line(sig, 3, "not base64"), with_line(sig, 2, "comment: timestamp:1")})
    EXPECT_FALSE(minisign_verify(key, bad, bytes(data))) << bad;
}

}  // namespace
}  // namespace ql
