// Small OpenSSL helpers of the fake platform: base64, SHA-256 and the RSA private key.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fake {

// Standard alphabet with '=' padding and no line breaks; anything else is refused.
std::optional<std::string> base64_decode_strict(std::string_view text);
std::string base64_encode(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

class PrivateKey {
 public:
  static std::expected<PrivateKey, std::string> load_pem_file(const std::string& path);
  // RSAES-PKCS1-v1_5; the ciphertext must be exactly one modulus long.
  std::expected<std::string, std::string> decrypt(std::string_view ciphertext) const;
  std::size_t modulus_bytes() const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

std::string random_token(std::size_t length);  // [A-Za-z0-9_-]
std::string openssl_error_text();

}  // namespace fake
