// The effects configuration that the main window pushes, and its JSON forms.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct FxConfig {
  bool enabled = false;
  std::optional<std::string> trail;
  std::optional<std::string> click;
  std::optional<std::string> screen;
  float k = 1;
  std::optional<std::vector<std::string>> tint;
  std::uint32_t fps = 60;

  bool operator==(const FxConfig&) const = default;
};

// Reads a JSON object (keys in any order, unknown keys ignored) or an array of the seven
// fields in order. Answers the reason on failure.
std::expected<FxConfig, std::string> decode_fx_config(const nlohmann::json& value);

// One compact object, keys in declaration order; absent fields and a k that is not finite are
// written as null.
std::string fx_settings_json(const FxConfig& config);

// Whether the configuration asks for the overlay: switched on with at least one effect.
bool fx_wants_overlay(const FxConfig& config);

}  // namespace app
