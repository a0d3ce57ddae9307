/*
 * Reads minisign public keys and checks signature files with libsodium. Text is cut into lines,
 * the base64 lines are decoded and their fixed layouts checked by length. minisign_verify then
 * compares key ids, checks the signature over the data, and last the global signature over the
 * trusted comment; it returns that comment only when all of these hold.
 */
#include "ql/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace ql {

namespace {

// sodium_init gives 0 the first time and 1 if already done; only a negative result is failure. The
// static runs it once, even with several threads.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Room for whole groups of four plus a rest: 56 characters reserve 45 bytes, of which a key uses
  // 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // The decoder can stop early at a foreign character and still succeed, so unread text is refused
  // here.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

std::string_view trim_line(std::string_view s) {
  while (!s.empty() &&
         (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// A final newline adds no empty line: "a\nb\n" gives two. A CR stays on its line, and the views
// point into text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

std::expected<MinisignPublicKey, std::string> key_from_line(std::string_view line) {
  auto raw = base64_decode(trim_line(line));
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key.
  if (!raw || raw->size() != 42) return std::unexpected("the public key is not a minisign key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::unexpected("the public key is not an Ed25519 minisign key");
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<MinisignPublicKey, std::string> key_from_file_text(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 2 || !trim_line(lines[0]).starts_with("untrusted comment:"))
    return std::unexpected("the public key file has no comment line");
  return key_from_line(lines[1]);
}

}  // namespace

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Stored little-endian; minisign prints it as one number, without leading zeros.
  for (int i = 7; i >= 0; --i) {
    out.push_back(hex[id[i] >> 4]);
    out.push_back(hex[id[i] & 15]);
  }
  // Stored bytes 01 00 00 00 00 00 00 00 print as "1". An all-zero id finds no other digit, and
  // the min keeps its last "0".
  const std::size_t first = std::min(out.find_first_not_of('0'), out.size() - 1);
  return out.substr(first);
}

// Accepts the text of a key file, its bare key line, or the whole file encoded once more in
// base64, tried in that order.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  const std::string_view t = trim_line(text);
  if (t.starts_with("untrusted comment:")) return key_from_file_text(text);
  if (auto k = key_from_line(t)) return k;
  auto decoded = base64_decode(t);
  if (!decoded) return std::unexpected("the public key is not valid base64");
  const std::string file(decoded->begin(), decoded->end());
  return key_from_file_text(file);
}

std::expected<std::string, std::string> minisign_verify(const MinisignPublicKey& key,
                                                        std::string_view signature_file,
                                                        std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return std::unexpected("the signature library cannot start");
  auto lines = lines_of(signature_file);
  // Four lines are needed: untrusted comment, signature, trusted comment, global signature. The
  // first is never verified and not returned.
  if (lines.size() < 4 || !trim_line(lines[0]).starts_with("untrusted comment:"))
    return std::unexpected("the signature is not a minisign signature");
  auto sig = base64_decode(trim_line(lines[1]));
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!sig || sig->size() != 74)
    return std::unexpected("the signature is not a minisign signature");
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected("unsupported signature algorithm");
  std::array<std::uint8_t, 8> id{};
  std::copy_n(sig->begin() + 2, 8, id.begin());
  // Compared first only to give a clearer message; the signature check below is what proves the
  // key.
  if (id != key.key_id)
    return std::unexpected("the signature was made with another key (key id " +
                           minisign_key_id_text(id) + ", expected " +
                           minisign_key_id_text(key.key_id) + ")");
  const std::uint8_t* signature = sig->data() + 10;

  int rc;
  if (prehashed) {
    // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself, so the hash length
    // must stay at its maximum.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return std::unexpected("the signature does not match the downloaded file");

  constexpr std::string_view kTrusted = "trusted comment: ";
  std::string_view trusted = lines[2];
  // Only the CR of a Windows line end goes; trailing spaces belong to the signed text, and
  // trimming them would break the check.
  if (!trusted.empty() && trusted.back() == '\r') trusted.remove_suffix(1);
  if (!trusted.starts_with(kTrusted))
    return std::unexpected("the signature has no trusted comment");
  trusted.remove_prefix(kTrusted.size());
  auto global = base64_decode(trim_line(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES)
    return std::unexpected("the signature has no valid global signature");
  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // which ties the comment to this very signature.
  std::vector<std::uint8_t> signed_part(signature, signature + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0)
    return std::unexpected("the trusted comment of the signature does not verify");
  return std::string(trusted);
}

}  // namespace ql
