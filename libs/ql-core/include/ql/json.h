// Small JSON helpers shared by every layer.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ql {

// Records keep their declared member order; maps (nlohmann::json) list keys in byte order.
using Record = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string dump_compact(const nlohmann::json& value);
std::string dump_compact(const Record& value);

// A single-precision number as JSON: written in its shortest round-trip form
// (0.1f is written 0.1, not 0.10000000149011612); null when not finite.
nlohmann::json json_f32(float value);
Record record_f32(float value);

// Escapes a text as a JSON string literal (with the quotes), UTF-8 kept as is.
std::string json_quote(std::string_view text);

}  // namespace ql

namespace ql {

// Parses a whole JSON text, refusing a member given twice in any object and anything but
// white space after the value. Answers the reason on failure.
std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text);

}  // namespace ql
