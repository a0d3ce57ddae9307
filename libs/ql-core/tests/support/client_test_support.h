// Test helpers of the platform client: an RSA key pair made at test time, opening a
// `version-info` value with its private half, and a fake platform wired into an ApiClient.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../../../tests/fake-platform/fake_platform_fixture.h"
#include "ql/api_client.h"
#include "ql/client_settings.h"
#include "ql/http_client.h"

namespace ql::testing {

struct KeyPair {
  std::string public_pem;
  std::string private_pem;
};

inline std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

inline KeyPair make_rsa_key(unsigned bits = 2048) {
  EVP_PKEY* key = EVP_RSA_gen(bits);
  if (!key) throw std::runtime_error("RSA key generation failed");
  KeyPair out;
  BIO* pub = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(pub, key);
  out.public_pem = bio_text(pub);
  BIO_free(pub);
  BIO* priv = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.private_pem = bio_text(priv);
  BIO_free(priv);
  EVP_PKEY_free(key);
  return out;
}

inline std::vector<unsigned char> base64_decode(const std::string& text) {
  std::vector<unsigned char> out(text.size() * 3 / 4 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) throw std::runtime_error("bad base64");
  std::size_t len = static_cast<std::size_t>(n);
  if (!text.empty() && text.back() == '=') --len;
  if (text.size() > 1 && text[text.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

// Opens a base64 RSAES-PKCS1-v1_5 ciphertext with a private key in PEM form.
inline std::optional<std::string> rsa_open(const std::string& private_pem, const std::string& b64) {
  BIO* bio = BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return std::nullopt;
  auto cipher = base64_decode(b64);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::size_t len = 0;
  std::optional<std::string> out;
  if (EVP_PKEY_decrypt_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_decrypt(ctx, nullptr, &len, cipher.data(), cipher.size()) == 1) {
    std::string plain(len, '\0');
    if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, cipher.data(),
                         cipher.size()) == 1) {
      plain.resize(len);
      out = plain;
    }
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  return out;
}

// A fake platform for one test, with this process's environment and client pointed at it.
// The API key is read once per process, so every fake of a process shares the one test PKI.
class FakeClient {
 public:
  explicit FakeClient(lumetto::testing::FakePlatformOptions opts = {})
      : fake(std::make_unique<lumetto::testing::FakePlatform>(std::move(opts))) {
    for (const auto& [k, v] : fake->app_environment()) ::setenv(k.c_str(), v.c_str(), 1);
    WeChatEndpoints ep;
    ep.open_origin = fake->origin();
    ep.poll_origin = fake->origin();
    set_wechat_endpoints(ep);
    auto c = HttpClient::create({"Quillon/2.0.0 (win)", std::chrono::seconds(15)});
    if (!c) throw std::runtime_error(c.error());
    api.base = fake->base_url();
    api.version = "2.0.0";
    api.client = *c;
  }
  std::unique_ptr<lumetto::testing::FakePlatform> fake;
  ApiClient api;
};

// Restores the default timings when a test that shrank them ends.
struct TimingsGuard {
  ClientSettings saved = client_settings();
  ~TimingsGuard() { set_client_settings(saved); }
};

}  // namespace ql::testing
