// Minisign signatures (Ed25519), checked with libsodium: the key id of the signature must be
// that of the public key, the signature must verify over the data (the BLAKE2b-512 prehash
// that minisign writes by default, or the data itself in the older form), and the global
// signature must verify over the signature and the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ql {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key given as the base64 text of a minisign public-key file (a comment line,
// then the key line), as the whole file text, or as the key line alone.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Checks `data` against the whole text of a .minisig file. Answers the verified trusted
// comment (without its "trusted comment: " prefix), or the reason on failure.
std::expected<std::string, std::string> minisign_verify(const MinisignPublicKey& key,
                                                        std::string_view signature_file,
                                                        std::span<const std::uint8_t> data);

// The key id as minisign prints it (16 upper-case hex digits, most significant byte first).
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace ql
