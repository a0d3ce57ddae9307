/*
 * Keeps rendered try-on frames in memory by image URL and pixel size, and evicts the least
 * recently used once a byte budget is passed. entries_ holds the frames and order_ the keys,
 * newest first; each entry keeps its iterator into order_, so both change together. bytes_ equals
 * the sum of the stored entry sizes. One mutex guards all of it, and trim_locked expects the
 * caller to hold it.
 */
#include "ql/tryon_cache.h"

namespace ql {

std::size_t TryonCache::entry_bytes(const std::string& url, const skin::TryonFrames& frames) {
  // The texts themselves plus a fixed share for the map node and the strings' headers.
  std::size_t n = 2 * url.size() + frames.key.size() + 256;
  for (const auto& f : frames.frames) n += f.size() + sizeof(std::string);
  return n;
}

std::optional<skin::TryonFrames> TryonCache::find(const std::string& url, std::uint32_t px) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(Key{url, px});
  if (it == entries_.end()) return std::nullopt;
  // Splicing moves the list node without invalidating iterators, so the stored use stays correct.
  order_.splice(order_.begin(), order_, it->second.use);
  return it->second.frames;
}

void TryonCache::store(const std::string& url, std::uint32_t px, skin::TryonFrames frames) {
  const std::size_t size = entry_bytes(url, frames);
  std::lock_guard lock(mu_);
  Key key{url, px};
  if (auto it = entries_.find(key); it != entries_.end()) {
    bytes_ -= it->second.bytes;
    order_.erase(it->second.use);
    entries_.erase(it);
  }
  // An oversized result is not kept, though the older entry under its key is already gone.
  if (size > max_bytes_) return;
  order_.push_front(key);
  entries_.emplace(std::move(key), Entry{std::move(frames), size, order_.begin()});
  bytes_ += size;
  trim_locked();
}

void TryonCache::trim_locked() {
  while (bytes_ > max_bytes_ && !order_.empty()) {
    auto it = entries_.find(order_.back());
    bytes_ -= it->second.bytes;
    entries_.erase(it);
    order_.pop_back();
  }
}

std::size_t TryonCache::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::size_t TryonCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::size_t TryonCache::max_bytes() const {
  std::lock_guard lock(mu_);
  return max_bytes_;
}

void TryonCache::set_max_bytes(std::size_t max_bytes) {
  std::lock_guard lock(mu_);
  max_bytes_ = max_bytes;
  trim_locked();
}

}  // namespace ql
