// The try-on cache: rendered frames by (image address, px), kept across calls for the whole
// run. It is bounded by bytes: when a store passes the bound, the entries used least recently
// are dropped first, so a long browsing session cannot grow it without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "skin/tryon_frames.h"

namespace ql {

class TryonCache {
 public:
  static constexpr std::size_t kDefaultMaxBytes = 48u << 20;

  explicit TryonCache(std::size_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}

  // A copy of the entry, which becomes the most recently used.
  std::optional<skin::TryonFrames> find(const std::string& url, std::uint32_t px);
  // Stores or replaces the entry, then drops the least recently used ones while the total
  // passes the bound. An entry larger than the bound by itself is not kept.
  void store(const std::string& url, std::uint32_t px, skin::TryonFrames frames);

  std::size_t bytes() const;
  std::size_t size() const;
  std::size_t max_bytes() const;
  void set_max_bytes(std::size_t max_bytes);

  // What one entry counts against the bound.
  static std::size_t entry_bytes(const std::string& url, const skin::TryonFrames& frames);

 private:
  using Key = std::pair<std::string, std::uint32_t>;
  struct Entry {
    skin::TryonFrames frames;
    std::size_t bytes = 0;
    std::list<Key>::iterator use;
  };
  void trim_locked();

  mutable std::mutex mu_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::map<Key, Entry> entries_;
  std::list<Key> order_;  // most recently used first
};

}  // namespace ql
