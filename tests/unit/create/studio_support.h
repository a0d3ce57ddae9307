// The studio's commands run through the router, as the page calls them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/router.h"
#include "create/draft_commands.h"
#include "shell/command_table.h"
#include "skin/png.h"
#include "tests/support/fake_shell.h"
#include "tests/support/router_call.h"
#include "tests/support/temp_dir.h"

namespace app::testing {

// Builds the byte bodies that the studio's commands take, from files, folders and generated
// squares, and gives tests a fixture to send them with. Each StudioTest starts with its own state
// and a new draft, shared with a router over a fake shell. Calls with JSON arguments and calls
// with raw bytes both end in invoke, and the Answer then goes to ok or failure, which check its
// kind before they read its text.
inline std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixtures of make_studio_fixtures.py in a fresh folder.
inline std::filesystem::path make_studio_fixtures() {
  const auto dir = make_temp_dir("lumetto-studio-fx-");
  const std::string cmd = "/usr/bin/python3 '" LUMETTO_SOURCE_DIR
                          "/tests/unit/create/make_studio_fixtures.py' '" +
                          dir.string() + "'";
  // A failed script throws here, so no test runs on a missing or half-written fixture folder.
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_studio_fixtures.py failed");
  return dir;
}

// A file bundle as the page packs loose files: u32le name length, name, u32le data length, data.
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Lowest byte first: 258 is written as 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void bundle_entry(std::vector<std::uint8_t>& out, const std::string& name,
                         const std::vector<std::uint8_t>& data) {
  // The length counts bytes, not characters, so a name with UTF-8 text counts each of its bytes.
  put_u32(out, static_cast<std::uint32_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}
// Every file of a folder, by name.
inline std::vector<std::uint8_t> bundle_of_folder(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  // The directory iterator gives no fixed order; sorting makes the bundle the same on each run.
  std::sort(files.begin(), files.end());
  std::vector<std::uint8_t> out;
  for (const auto& f : files)
    bundle_entry(out, dir.filename().string() + "/" + f.filename().string(), read_file_bytes(f));
  return out;
}

// A solid square as PNG bytes.
inline std::vector<std::uint8_t> png_square(std::uint32_t side, std::uint8_t r = 200) {
  skin::Frame f;
  f.width = f.height = side;
  for (std::uint32_t i = 0; i < side * side; ++i) f.pixels.insert(f.pixels.end(), {r, 40, 40, 255});
  return *skin::encode_png(f);
}

class StudioTest : public ::testing::Test {
 protected:
  // A derived fixture that overrides this must call it first, as UploadTest does, because it goes
  // on to fill in the state made here.
  void SetUp() override {
    state = std::make_shared<AppState>();
    state->draft = new_draft();
    router.set_state(state);
    register_commands(router, Area::Studio);
  }

  Answer invoke(CommandCall c) {
    c.window = "main";
    return testing::invoke_command(router, std::move(c));
  }
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    return invoke(std::move(c));
  }
  Answer raw(const std::string& name, std::vector<std::uint8_t> bytes,
             std::map<std::string, std::string> headers) {
    CommandCall c;
    c.name = name;
    c.raw = true;
    // A raw call has JSON null for arguments; its parameters travel in the headers.
    c.args = nullptr;
    c.bytes = std::move(bytes);
    c.headers = std::move(headers);
    return invoke(std::move(c));
  }
  // A successful answer's JSON.
  nlohmann::json ok(const Answer& a) {
    EXPECT_EQ(a.kind, Answer::Kind::Json) << a.text;
    // EXPECT does not stop the test, so this return keeps text of another kind away from the
    // parser.
    if (a.kind != Answer::Kind::Json) return nullptr;
    return nlohmann::json::parse(a.text);
  }
  // The message of a failed command (an AppError object), with its kind.
  std::string failure(const Answer& a, const char* kind = "invalid") {
    EXPECT_EQ(a.kind, Answer::Kind::Failure) << a.text;
    auto j = nlohmann::json::parse(a.text);
    // A failure can also be a bare JSON string. The prefix keeps it from passing for the message
    // of an error object.
    if (!j.is_object()) return "plain: " + j.get<std::string>();
    EXPECT_EQ(j["kind"], kind) << a.text;
    return j["message"].get<std::string>();
  }
  nlohmann::json import_png(const std::string& key, std::uint32_t side) {
    return ok(raw("draft_import", png_square(side), {{"x-state", key}, {"x-ext", "png"}}));
  }

  // The router is built on the shell, so the shell must be declared before it and is destroyed
  // after it.
  FakeShell shell;
  Router router{shell};
  std::shared_ptr<AppState> state;
};

}  // namespace app::testing
