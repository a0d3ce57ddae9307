/*
 * Wraps OpenSSL and hand-written base64 into string-based helpers that carry raw bytes in
 * std::string. A private key is loaded from PEM, checked to be RSA and then used to decrypt blocks
 * of exactly one modulus. Loading and decryption report failure as text in std::expected, with
 * openssl_error_text() turning OpenSSL's error queue into that text, while the base64 decoder
 * answers nullopt for malformed input.
 */
#include "crypto.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <vector>

namespace fake {

std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  // Only the oldest queued error is reported; the rest are dropped so that a later failure does
  // not pick up a stale one.
  ERR_clear_error();
  return buf;
}

namespace {
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(char c) {
  auto pos = kAlphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}
}  // namespace

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding counts only in the last two places of the final group. Anywhere else '=' falls
      // through to b64_value(), which gives -1 for it, and the text is refused.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = b64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits: "TWE=" gives 19, 22, 4 and 0, so n is 0x4D6100, and one pad
    // leaves the two bytes "Ma".
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
    // Non-canonical encodings (stray bits in the last symbol) are refused too.
    if (pad == 1 && (v[2] & 0x3)) return std::nullopt;
    // With two pads the second symbol's low four bits belong to no byte: "QQ==" (16, 16) passes,
    // but "QR==" (16, 17) would also decode to "A" and is refused.
    if (pad == 2 && (v[1] & 0xf)) return std::nullopt;
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to an unsigned byte keeps values from 0x80 up from sign-extending over the
    // neighbouring bits where char is signed.
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

std::expected<PrivateKey, std::string> PrivateKey::load_pem_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected("cannot open " + path);
  EVP_PKEY* raw = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!raw) return std::unexpected("cannot read private key: " + openssl_error_text());
  if (EVP_PKEY_get_base_id(raw) != EVP_PKEY_RSA) {
    // No shared_ptr owns the key yet, so this exit has to free it by hand.
    EVP_PKEY_free(raw);
    return std::unexpected("the API key is not an RSA key");
  }
  PrivateKey key;
  // Copies of a PrivateKey share this one EVP_PKEY, which is freed with the last of them.
  key.key_.reset(raw, EVP_PKEY_free);
  return key;
}

std::size_t PrivateKey::modulus_bytes() const {
  return static_cast<std::size_t>(EVP_PKEY_get_size(key_.get()));
}

std::expected<std::string, std::string> PrivateKey::decrypt(std::string_view ciphertext) const {
  if (ciphertext.size() != modulus_bytes())
    return std::unexpected("ciphertext is " + std::to_string(ciphertext.size()) +
                           " bytes, the modulus " + std::to_string(modulus_bytes()));
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(key_.get(), nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
    return std::unexpected(openssl_error_text());
  auto in = reinterpret_cast<const unsigned char*>(ciphertext.data());
  std::size_t out_len = 0;
  // With a null output buffer this call only reports the largest size the plaintext may need.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &out_len, in, ciphertext.size()) <= 0)
    return std::unexpected(openssl_error_text());
  std::vector<unsigned char> out(out_len);
  // The second call lowers out_len to the real plaintext length, so the result is cut to out_len
  // rather than to the buffer's size.
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &out_len, in, ciphertext.size()) <= 0)
    return std::unexpected(openssl_error_text());
  return std::string(reinterpret_cast<const char*>(out.data()), out_len);
}

std::string random_token(std::size_t length) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  std::vector<unsigned char> bytes(length);
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  std::string out;
  // The alphabet has 64 symbols, so the low six bits always index inside it and four byte values
  // map to each symbol.
  for (auto b : bytes) out.push_back(alphabet[b & 63]);
  return out;
}

}  // namespace fake
