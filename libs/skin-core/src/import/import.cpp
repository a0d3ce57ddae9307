// One file imported as a whole skin: a .cape set, or a .zip pack taken as proposed.
#include "skin/import.h"

#include "model_text.h"
#include "skin/cape.h"
#include "skin/pack.h"

namespace skin {

ImportResult<Skin> import_files(std::span<const std::uint8_t> data, std::string_view ext_in) {
  std::string ext(ext_in);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t limit = ext == "zip" ? kMaxSetZipBytes : kMaxSetFileBytes;
  if (data.size() > limit) return std::unexpected(ImportFailure(too_large_error(limit)));

  if (ext == "cape") {
    auto skin = read_cape(data);
    if (!skin) return std::unexpected(ImportFailure(std::move(skin.error())));
    // A draft may take this name: no longer than its name field holds.
    skin->name = std::string(text::first_chars(skin->name, kNameMaxChars));
    return std::move(*skin);
  }
  if (ext == "zip") {
    const PackInput input{"pack.zip", data};
    auto scan = import_pack(std::span(&input, 1));
    if (!scan) return std::unexpected(std::move(scan.error()));
    const std::vector<PackPick> picks = proposal_picks(*scan);
    return apply_pack_picks(*scan, picks);
  }
  return std::unexpected(ImportFailure(unsupported_error(ext)));
}

}  // namespace skin
