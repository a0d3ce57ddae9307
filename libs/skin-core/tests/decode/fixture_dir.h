// Runs a fixture generator script once into a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace skin_test {

inline bool python_with_pil() {
  return std::filesystem::exists("/usr/bin/python3") &&
         std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

// The folder the script wrote, or none when it could not run (the reason is printed).
inline std::optional<std::filesystem::path> generate_fixtures(const std::string& script) {
  if (!python_with_pil()) return std::nullopt;
  std::string tmpl = (std::filesystem::temp_directory_path() / "skin-fixtures-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return std::nullopt;
  const std::filesystem::path dir = tmpl;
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
