/*
 * Feeds a skin's states to SHA-256 in map order: key, hotspot, frame time and frame count, then
 * the size and pixels of each frame. Only the states are read, so changing anything else in the
 * skin leaves the digest the same.
 */
#include "skin/content_hash.h"

#include <openssl/evp.h>

#include <memory>
#include <string_view>
#include <vector>

namespace skin {

namespace {

// Shifting fixes the byte order as little-endian on any host: 258 gives 2, 1, 0, 0.
void put_u32(std::vector<std::uint8_t>& buf, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) buf.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::array<std::uint8_t, 32> skin_content_hash(const Skin& skin) {
  std::array<std::uint8_t, 32> digest{};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<std::uint8_t> head;
  for (const auto& [role, state] : skin.states) {
    head.clear();
    const std::string_view key = role_key(role);
    head.insert(head.end(), key.begin(), key.end());
    put_u32(head, state.hotspot.x);
    put_u32(head, state.hotspot.y);
    put_u32(head, state.frame_ms);
    // Hashing the count here and the sizes below keeps equal pixel bytes split into different
    // frames from hashing alike.
    put_u32(head, static_cast<std::uint32_t>(state.frames.size()));
    EVP_DigestUpdate(ctx.get(), head.data(), head.size());
    for (const Frame& f : state.frames) {
      head.clear();
      put_u32(head, f.width);
      put_u32(head, f.height);
      EVP_DigestUpdate(ctx.get(), head.data(), head.size());
      EVP_DigestUpdate(ctx.get(), f.pixels.data(), f.pixels.size());
    }
  }
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
  return digest;
}

}  // namespace skin
