// Imports each input the way the studio does and prints one JSON line per input:
//   a folder  → its files as one pack (names relative to the folder's parent), scanned and
//               the proposal applied;
//   .zip/.cape → import_files;
//   any other → decode_cursor_file, then normalize_state for the role its name means.
// Usage: import [--repeat N] PATH...   (the time is the fastest of N runs, file reading excluded)
#include "skin/import.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "skin/decode.h"
#include "skin/normalize.h"
#include "skin/pack.h"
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
  const auto role = skin::alias_role(path.filename().string()).value_or(skin::CursorRole::kArrow);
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
  std::vector<fs::path> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty()) {
    std::cerr << "usage: import [--repeat N] PATH...\n";
    return 2;
  }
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

    double best_ms = 0;
    skin::ImportResult<skin::Skin> result = std::unexpected(skin::ImportFailure{});
    for (int r = 0; r < repeat; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      result = import_once(path, files);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      best_ms = r == 0 ? ms : std::min(best_ms, ms);
    }

    nlohmann::ordered_json line;
    line["input"] = path.string();
    line["ms"] = std::round(best_ms * 1000) / 1000;
    if (result) {
      line["name"] = result->name;
      line["states"] = states_json(result->states);
    } else {
      const skin::ImportError e = skin::to_import_error(result.error());
      line["error"] = {{"key", e.key}, {"message", e.message}};
    }
    std::cout << line.dump() << '\n';
  }
  return 0;
}
