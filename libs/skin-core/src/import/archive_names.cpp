/*
 * Chooses one encoding for the whole list: the names are returned unchanged when each is valid
 * UTF-8, otherwise all are converted from GBK, the valid ones included.
 */
#include "skin/archive_names.h"

#include <algorithm>

#include "import/text.h"

namespace skin {

std::vector<std::string> decode_archive_names(const std::vector<std::string>& raw) {
  const bool all_utf8 = std::all_of(raw.begin(), raw.end(),
                                    [](const std::string& n) { return text::is_valid_utf8(n); });
  if (all_utf8) return raw;
  std::vector<std::string> out;
  out.reserve(raw.size());
  for (const auto& n : raw)
    out.push_back(text::gbk_to_utf8({reinterpret_cast<const std::uint8_t*>(n.data()), n.size()}));
  return out;
}

}  // namespace skin
