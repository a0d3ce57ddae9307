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
// what one scan inflates, decodes and holds, so that no pack can exhaust memory or hold the
// studio for long. Crossing them ends the scan with the zip's "too large once unpacked" error.
constexpr std::uint64_t kMaxScanInflatedBytes = 2 * kMaxZipBytes;
constexpr std::uint64_t kMaxScanDecodeWork = 4 * kMaxFileDecodeWork;

struct Loose {
  std::string name;
  std::span<const std::uint8_t> data;  // a loose input's bytes; empty for a zip entry
  std::string_view origin;             // base name of the input it came from
  ZipArchive* zip = nullptr;           // the archive a zip entry is inflated from, when asked
  const ZipEntry* entry = nullptr;
};

ImportFailure scan_too_large(std::string_view origin) {
  return with_param(zip_too_large_error(kMaxZipBytes), "name", origin);
}

// What one scan may still spend, over all its files.
struct ScanBudget {
  std::uint64_t inflated = 0;
  std::uint64_t work = kMaxScanDecodeWork;
  std::uint64_t bytes = kMaxScanDecodedBytes;
  const std::function<bool()>* stop = nullptr;

  bool stopped() const { return *stop && (*stop)(); }

  // The bytes of a loose file: its own, or its zip entry's, inflated now into `owned`.
  ImportResult<std::span<const std::uint8_t>> bytes_of(const Loose& file,
                                                       std::vector<std::uint8_t>& owned) {
    if (!file.zip) return file.data;
    auto read = file.zip->read(*file.entry);
    if (!read) return std::unexpected(with_name_param(std::move(read.error()), file.origin));
    inflated += read->size();
    if (inflated > kMaxScanInflatedBytes) return std::unexpected(scan_too_large(file.origin));
    owned = std::move(*read);
    return std::span<const std::uint8_t>(owned);
  }

  // Decodes one image within what the file and the scan have left. A file over its own
  // bounds keeps its error; one over what the scan has left ends the scan.
  ImportResult<std::expected<DecodedCursor, ImportError>> decode(
      const Loose& file, std::span<const std::uint8_t> data) {
    DecodeBudget b;
    b.work = std::min(kMaxFileDecodeWork, work);
    b.bytes = bytes;
    b.stop = *stop;
    auto decoded = decode_cursor_file(data, file_extension(file.name), b);
    if (b.stopped) return std::unexpected(scan_cancelled_failure());
    const bool scan_short = b.over == DecodeBudget::Over::kBytes ||
                            (b.over == DecodeBudget::Over::kWork && work < kMaxFileDecodeWork);
    if (scan_short) return std::unexpected(scan_too_large(file.origin));
    work -= std::min(kMaxFileDecodeWork, work) - b.work;
    bytes = b.bytes;
    return decoded;
  }

  // Frames decoded elsewhere (a .cape's states), counted once they are.
  bool take(const DecodedCursor& d) {
    std::uint64_t px = 0;
    for (const Frame& f : d.frames) px += std::uint64_t{f.width} * f.height;
    if (px > work || px * 4 > bytes) return false;
    work -= px;
    bytes -= px * 4;
    return true;
  }
};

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

ImportFailure scan_cancelled_failure() {
  return ImportFailure::Other("the pack scan was cancelled");
}

ImportResult<PackScan> import_pack(std::span<const PackInput> inputs) {
  return import_pack(inputs, {});
}

ImportResult<PackScan> import_pack(std::span<const PackInput> inputs,
                                   const std::function<bool()>& stop) {
  PackScan scan;
  std::deque<ZipArchive> zips;  // open for the whole call; entries are inflated one at a time
  std::vector<Loose> loose;
  std::vector<const PackInput*> capes;
  ScanBudget budget;
  budget.stop = &stop;
  std::uint64_t declared = 0;

  // 1. Distribute the inputs by extension.
  for (const PackInput& input : inputs) {
    const std::string ext = file_extension(input.name);
    if (ext == "cape") {
      capes.push_back(&input);
    } else if (ext == "zip") {
      auto zip = ZipArchive::open(input.data);
      if (!zip)
        return std::unexpected(with_name_param(std::move(zip.error()), base_name(input.name)));
      ZipArchive& kept = zips.emplace_back(std::move(*zip));
      // Refused before anything is inflated when the headers already say too much.
      declared += kept.declared_total();
      if (declared > kMaxScanInflatedBytes)
        return std::unexpected(scan_too_large(base_name(input.name)));
      for (const ZipEntry& entry : kept.accepted()) {
        loose.push_back(Loose{entry.name, {}, base_name(input.name), &kept, &entry});
      }
      scan.ignored.insert(scan.ignored.end(), kept.ignored().begin(), kept.ignored().end());
    } else {
      loose.push_back(Loose{input.name, input.data, base_name(input.name)});
    }
    if (budget.stopped()) return std::unexpected(scan_cancelled_failure());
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
      std::vector<std::uint8_t> owned;
      auto bytes = budget.bytes_of(file, owned);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      scheme = read_scheme(*bytes);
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

  // 7. Decode every image; a failed file keeps its error and does not stop the scan. A zip
  // entry is inflated just before and released just after.
  scan.files.reserve(images.size());
  for (const Loose* file : images) {
    if (budget.stopped()) return std::unexpected(scan_cancelled_failure());
    std::vector<std::uint8_t> owned;
    auto bytes = budget.bytes_of(*file, owned);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto decoded = budget.decode(*file, *bytes);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    if (*decoded) {
      scan.files.push_back(PackFile{file->name, std::move(**decoded)});
    } else {
      scan.files.push_back(PackFile{file->name, std::move(decoded->error())});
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
    if (budget.stopped()) return std::unexpected(scan_cancelled_failure());
    auto skin = import_files(cape->data, "cape");
    if (!skin)
      return std::unexpected(with_name_param(std::move(skin.error()), base_name(cape->name)));
    if (!cape_name && !text::is_blank(skin->name)) cape_name = skin->name;
    for (auto& [role, state] : skin->states) {
      if (!has_role(scan.proposal, role)) {
        scan.proposal.push_back(PackProposal{scan.files.size(), role, Via::kCape});
      }
      DecodedCursor decoded{std::move(state.frames), state.hotspot, state.frame_ms};
      if (!budget.take(decoded)) return std::unexpected(scan_too_large(base_name(cape->name)));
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
