// Scanning a cursor pack: sorting its inputs, expanding zips, proposing roles by the
// scheme file, by name and by cape, decoding every image and naming the pack.
#include "skin/pack.h"

#include <algorithm>
#include <deque>

#include "import/archive.h"
#include "import/text.h"
#include "model_text.h"
#include "skin/decode.h"
#include "skin/import.h"
#include "skin/scheme.h"

namespace skin {
namespace {

// A pack may hold several zips and many images, each within its own limits; these bound
// what one scan holds at once, so that no pack can exhaust memory. Crossing them ends the
// scan with the zip's "too large once unpacked" error.
constexpr std::uint64_t kMaxScanInflatedBytes = 2 * kMaxZipBytes;
constexpr std::uint64_t kMaxScanDecodedBytes = 768ull * 1024 * 1024;

struct Loose {
  std::string name;
  std::span<const std::uint8_t> data;
  std::string_view origin;                     // base name of the input it came from
  std::vector<std::uint8_t>* owned = nullptr;  // zip entry data, released once decoded
};

std::uint64_t decoded_bytes(const DecodedCursor& d) {
  std::uint64_t n = 0;
  for (const Frame& f : d.frames) n += f.pixels.size();
  return n;
}

// The Apple cursor names that label the states of a .cape in a scan.
std::string_view apple_label(CursorRole role) {
  switch (role) {
    case CursorRole::kArrow:
      return "Arrow";
    case CursorRole::kHelp:
      return "Help";
    case CursorRole::kWait:
      return "Wait";
    case CursorRole::kCrosshair:
      return "Crosshair";
    case CursorRole::kIbeam:
      return "IBeam";
    case CursorRole::kNo:
      return "Forbidden";
    case CursorRole::kNs:
      return "WindowNS";
    case CursorRole::kWe:
      return "WindowEW";
    case CursorRole::kNwse:
      return "WindowNWSE";
    case CursorRole::kNesw:
      return "WindowNESW";
    case CursorRole::kMove:
      return "Move";
    case CursorRole::kHand:
      return "Pointing";
    case CursorRole::kCopy:
      return "Copy";
    case CursorRole::kZoomIn:
      return "ZoomIn";
    case CursorRole::kZoomOut:
      return "ZoomOut";
    case CursorRole::kAlias:
      return "Alias";
    default:
      return role_key(role);  // a .cape never fills the other roles
  }
}

bool has_role(const std::vector<PackProposal>& proposal, CursorRole role) {
  return std::any_of(proposal.begin(), proposal.end(),
                     [&](const PackProposal& p) { return p.state == role; });
}

bool names_file(const std::vector<PackProposal>& proposal, std::uint64_t file) {
  return std::any_of(proposal.begin(), proposal.end(),
                     [&](const PackProposal& p) { return p.file == file; });
}

// The folder just above the file: Neon/arrow.cur gives Neon; arrow.cur and /arrow.cur none.
std::optional<std::string> folder_of(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view folder = text::after_last_separator(name.substr(0, cut));
  if (folder.empty()) return std::nullopt;
  return std::string(folder);
}

}  // namespace

bool is_junk_entry(std::string_view name) {
  if (name.ends_with('/')) return true;
  if (name.find("__MACOSX/") != std::string_view::npos) return true;
  const std::string_view base = base_name(name);
  if (base.size() >= 2 && base.starts_with("._")) return true;
  return text::iequals_ascii(base, ".DS_Store") || text::iequals_ascii(base, "Thumbs.db");
}

ImportResult<PackScan> import_pack(std::span<const PackInput> inputs) {
  PackScan scan;
  std::deque<ExpandedZip> expanded;  // owns the data of zip entries for the whole call
  std::vector<Loose> loose;
  std::vector<const PackInput*> capes;
  std::uint64_t inflated = 0;

  // 1. Distribute the inputs by extension.
  for (const PackInput& input : inputs) {
    const std::string ext = file_extension(input.name);
    if (ext == "cape") {
      capes.push_back(&input);
    } else if (ext == "zip") {
      auto zip = expand_zip(input.data);
      if (!zip)
        return std::unexpected(with_name_param(std::move(zip.error()), base_name(input.name)));
      ExpandedZip& kept = expanded.emplace_back(std::move(*zip));
      for (ZipEntry& entry : kept.accepted) {
        inflated += entry.data.size();
        loose.push_back(Loose{entry.name, entry.data, base_name(input.name), &entry.data});
      }
      if (inflated > kMaxScanInflatedBytes) {
        return std::unexpected(
            with_param(zip_too_large_error(kMaxZipBytes), "name", base_name(input.name)));
      }
      scan.ignored.insert(scan.ignored.end(), kept.ignored.begin(), kept.ignored.end());
    } else {
      loose.push_back(Loose{input.name, input.data, base_name(input.name)});
    }
  }

  // 2. Survey the loose files; 3. the image files keep junk names (only zips drop junk).
  std::vector<std::string> archives;
  std::vector<const Loose*> images;
  for (const Loose& file : loose) {
    const std::string ext = file_extension(file.name);
    const bool image = is_image_ext(file.name);
    if (is_other_archive(ext)) archives.emplace_back(base_name(file.name));
    if (!is_junk_entry(file.name) && ext != "inf" && !image) {
      scan.ignored.emplace_back(base_name(file.name));
    }
    if (image) images.push_back(&file);
  }

  // 4. Without images only a .cape can carry the pack.
  if (images.empty() && capes.empty()) {
    if (!archives.empty()) return std::unexpected(with_param(archive_error(), "name", archives[0]));
    return std::unexpected(no_cursors_error(scan.ignored));
  }

  // 5. Only the first .inf is read.
  Scheme scheme;
  for (const Loose& file : loose) {
    if (file_extension(file.name) == "inf") {
      scheme = read_scheme(file.data);
      break;
    }
  }

  // 6. Proposals by the scheme file, then by name.
  for (CursorRole role : kAllRoles) {
    const auto reg = registry_name(role);
    if (!reg) continue;
    const auto it = scheme.files.find(*reg);
    if (it == scheme.files.end()) continue;
    for (std::size_t i = 0; i < images.size(); ++i) {
      if (text::iequals_ascii(base_name(images[i]->name), it->second)) {
        scan.proposal.push_back(PackProposal{i, role, Via::kInf});
        break;
      }
    }
  }
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (names_file(scan.proposal, i)) continue;
    const auto role = alias_role(images[i]->name);
    if (role && !has_role(scan.proposal, *role)) {
      scan.proposal.push_back(PackProposal{i, *role, Via::kName});
    }
  }

  // 7. Decode every image; a failed file keeps its error and does not stop the scan.
  scan.files.reserve(images.size());
  std::uint64_t held = 0;
  for (const Loose* file : images) {
    auto decoded = decode_cursor_file(file->data, file_extension(file->name));
    if (file->owned) std::vector<std::uint8_t>().swap(*file->owned);
    if (decoded) {
      held += decoded_bytes(*decoded);
      if (held > kMaxScanDecodedBytes) {
        return std::unexpected(with_param(zip_too_large_error(kMaxZipBytes), "name", file->origin));
      }
      scan.files.push_back(PackFile{file->name, std::move(*decoded)});
    } else {
      scan.files.push_back(PackFile{file->name, std::move(decoded.error())});
    }
  }

  // 8. A role whose proposed file failed is not proposed again from another image.
  std::erase_if(scan.proposal,
                [&](const PackProposal& p) { return !scan.files[p.file].decoded(); });

  // 9. The folder of the first image may name the pack.
  std::optional<std::string> folder;
  if (!images.empty()) folder = folder_of(images[0]->name);

  // 10. Every .cape adds its states; it proposes only roles still free.
  std::optional<std::string> cape_name;
  for (const PackInput* cape : capes) {
    auto skin = import_files(cape->data, "cape");
    if (!skin)
      return std::unexpected(with_name_param(std::move(skin.error()), base_name(cape->name)));
    if (!cape_name && !text::is_blank(skin->name)) cape_name = skin->name;
    for (auto& [role, state] : skin->states) {
      if (!has_role(scan.proposal, role)) {
        scan.proposal.push_back(PackProposal{scan.files.size(), role, Via::kCape});
      }
      DecodedCursor decoded{std::move(state.frames), state.hotspot, state.frame_ms};
      held += decoded_bytes(decoded);
      if (held > kMaxScanDecodedBytes) {
        return std::unexpected(
            with_param(zip_too_large_error(kMaxZipBytes), "name", base_name(cape->name)));
      }
      scan.files.push_back(
          PackFile{std::string(apple_label(role)) + " (.cape)", std::move(decoded)});
    }
  }

  // 11. Role order, then the pack name.
  // Stable: one role keeps the order found (std::sort with the position as tie-break, since
  // libstdc++ 12's stable_sort calls a function of its own it marks deprecated).
  {
    std::vector<std::size_t> order(scan.proposal.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const auto ra = role_index(scan.proposal[a].state), rb = role_index(scan.proposal[b].state);
      return ra != rb ? ra < rb : a < b;
    });
    std::vector<PackProposal> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(scan.proposal[i]));
    scan.proposal = std::move(sorted);
  }
  if (scheme.name) {
    scan.name = *scheme.name;
  } else if (cape_name) {
    scan.name = *cape_name;
  } else if (folder) {
    scan.name = *folder;
  } else {
    scan.name = "Imported";
  }
  // The draft takes this name: no longer than its name field holds, however long the .inf's.
  scan.name = std::string(text::first_chars(scan.name, kNameMaxChars));
  return scan;
}

}  // namespace skin
