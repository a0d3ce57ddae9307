// Runs a fixture generator script once into a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace skin_test {

inline std::filesystem::path fresh_temp_dir() {
  std::random_device rd;
  for (;;) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("skin-fixtures-" + std::to_string(rd()) + std::to_string(rd()));
    if (std::filesystem::create_directory(dir)) return dir;
  }
}

// A copy of fixtures the script wrote beforehand into $SKIN_FIXTURES_DIR/<script name without
// .py>: the Windows build runs its tests under Wine, where the host's Python is out of reach.
inline std::optional<std::filesystem::path> premade_fixtures(const std::string& script) {
  const char* root = std::getenv("SKIN_FIXTURES_DIR");
  if (!root || !*root) return std::nullopt;
  const auto from = std::filesystem::path(root) / std::filesystem::path(script).stem();
  if (!std::filesystem::is_directory(from)) return std::nullopt;
  const auto dir = fresh_temp_dir();
  std::filesystem::copy(from, dir, std::filesystem::copy_options::recursive);
  return dir;
}

inline bool python_with_pil() {
  return std::filesystem::exists("/usr/bin/python3") &&
         std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

// The folder the script wrote, or none when it could not run (the reason is printed).
inline std::optional<std::filesystem::path> generate_fixtures(const std::string& script) {
  if (auto made = premade_fixtures(script)) return made;
  if (!python_with_pil()) return std::nullopt;
  const std::filesystem::path dir = fresh_temp_dir();
  const std::string cmd = "/usr/bin/python3 '" + std::string(LUMETTO_SOURCE_DIR) +
                          "/libs/skin-core/tests/fixtures/" + script + "' '" + dir.string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "fixture script failed: " << cmd;
    return std::nullopt;
  }
  return dir;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace skin_test
