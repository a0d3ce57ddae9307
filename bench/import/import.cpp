// Imports each input the way the studio does and prints one JSON line per input:
//   a folder  → its files as one pack (names relative to the folder's parent), scanned and
//               the proposal applied;
//   .zip/.cape → import_files;
//   any other → decode_cursor_file, then normalize_state for the role its name means
//               (with --decode-only: decode_cursor_file alone).
// Usage: import [--repeat N] [--decode-only] [--frames-out DIR] PATH...
//   The time ("ms", to 0.1 us) is the fastest of N runs, file reading excluded. --frames-out
//   writes every state's frames as DIR/<input name>/<role key>/<n>.png (the decoded frames
//   with --decode-only), so that decodes can be looked at and compared with other tools.
#include "skin/import.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "skin/decode.h"
#include "skin/normalize.h"
#include "skin/pack.h"
#include "skin/png.h"
#include "skin/scheme.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

nlohmann::ordered_json states_json(const skin::StateMap& states) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& [role, s] : states) {
    out.push_back({{"key", std::string(skin::role_key(role))},
                   {"frames", s.frames.size()},
                   {"size", s.frames.empty() ? 0u : s.frames.front().width},
                   {"hotspot", {s.hotspot.x, s.hotspot.y}},
                   {"frameMs", s.frame_ms}});
  }
  return out;
}

struct Named {
  std::string name;
  std::vector<std::uint8_t> data;
};

bool is_single_file(const fs::path& path) {
  if (fs::is_directory(path)) return false;
  const std::string ext = skin::file_extension(path.filename().string());
  return ext != "zip" && ext != "cape";
}

skin::CursorRole role_of(const fs::path& path) {
  return skin::alias_role(path.filename().string()).value_or(skin::CursorRole::kArrow);
}

// A decode alone, as a skin of one state whose frames are the decoder's own (any size).
skin::ImportResult<skin::Skin> decode_once(const fs::path& path, const std::vector<Named>& files) {
  auto decoded =
      skin::decode_cursor_file(files.front().data, skin::file_extension(path.filename().string()));
  if (!decoded) return std::unexpected(skin::ImportFailure(std::move(decoded.error())));
  skin::Skin skin;
  skin.name = path.stem().string();
  skin::StateData state;
  state.frames = std::move(decoded->frames);
  state.frame_ms = decoded->frame_ms;
  if (decoded->hotspot) state.hotspot = *decoded->hotspot;
  skin.states.emplace(role_of(path), std::move(state));
  return skin;
}

// The input's own name, also for a folder given with a trailing slash.
fs::path input_name(const fs::path& path) {
  return path.filename().empty() ? path.parent_path().filename() : path.filename();
}

// Writes <folder>/<role key>/<n>.png for every frame; false when a file cannot be
// written or a frame cannot be encoded.
bool write_frames(const fs::path& folder_of_input, const skin::StateMap& states) {
  for (const auto& [role, state] : states) {
    const fs::path folder = folder_of_input / std::string(skin::role_key(role));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return false;
    for (std::size_t n = 0; n < state.frames.size(); ++n) {
      auto png = skin::encode_png(state.frames[n]);
      if (!png) return false;
      std::ofstream out(folder / (std::to_string(n) + ".png"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(png->data()),
                static_cast<std::streamsize>(png->size()));
      if (!out) return false;
    }
  }
  return true;
}

// One run over bytes already in memory.
skin::ImportResult<skin::Skin> import_once(const fs::path& path, const std::vector<Named>& files) {
  if (fs::is_directory(path)) {
    std::vector<skin::PackInput> inputs;
    inputs.reserve(files.size());
    for (const Named& f : files) inputs.push_back({f.name, f.data});
    auto scan = skin::import_pack(inputs);
    if (!scan) return std::unexpected(std::move(scan.error()));
    return skin::apply_pack_picks(*scan, skin::proposal_picks(*scan));
  }
  const std::string ext = skin::file_extension(path.filename().string());
  if (ext == "zip" || ext == "cape") return skin::import_files(files.front().data, ext);
  auto decoded = skin::decode_cursor_file(files.front().data, ext);
  if (!decoded) return std::unexpected(skin::ImportFailure(std::move(decoded.error())));
  const auto role = role_of(path);
  auto state = skin::normalize_state(std::move(*decoded), role);
  if (!state) return std::unexpected(std::move(state.error()));
  skin::Skin skin;
  skin.name = path.stem().string();
  skin.states.emplace(role, std::move(*state));
  return skin;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 1;
  bool decode_only = false;
  std::optional<fs::path> frames_out;
  std::vector<fs::path> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--decode-only") {
      decode_only = true;
    } else if (arg == "--frames-out" && i + 1 < argc) {
      frames_out = fs::path(argv[++i]);
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty()) {
    std::cerr << "usage: import [--repeat N] [--decode-only] [--frames-out DIR] PATH...\n";
    return 2;
  }
  int status = 0;
  for (const fs::path& path : paths) {
    std::vector<Named> files;
    if (fs::is_directory(path)) {
      std::vector<fs::path> found;
      for (const auto& e : fs::recursive_directory_iterator(path)) {
        if (e.is_regular_file()) found.push_back(e.path());
      }
      std::sort(found.begin(), found.end());
      for (const fs::path& p : found) {
        files.push_back({fs::relative(p, path.parent_path()).generic_string(), read_file(p)});
      }
    } else {
      files.push_back({path.filename().string(), read_file(path)});
    }

    // Packs, zips and capes normalise as they read, so only single files decode alone.
    const bool decode = decode_only && is_single_file(path);
    double best_ms = 0;
    skin::ImportResult<skin::Skin> result = std::unexpected(skin::ImportFailure{});
    for (int r = 0; r < repeat; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      result = decode ? decode_once(path, files) : import_once(path, files);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      best_ms = r == 0 ? ms : std::min(best_ms, ms);
    }

    nlohmann::ordered_json line;
    line["input"] = path.string();
    line["mode"] = decode ? "decode" : "import";
    line["ms"] = std::round(best_ms * 10000) / 10000;
    if (result) {
      line["name"] = result->name;
      line["states"] = states_json(result->states);
      if (frames_out) {
        const fs::path folder = *frames_out / input_name(path);
        if (write_frames(folder, result->states)) {
          line["framesOut"] = folder.string();
        } else {
          line["framesOutError"] = "cannot write the frames under " + frames_out->string();
          status = 1;
        }
      }
    } else {
      const skin::ImportError e = skin::to_import_error(result.error());
      line["error"] = {{"key", e.key}, {"message", e.message}};
    }
    std::cout << line.dump() << '\n';
  }
  return status;
}
