/*
 * Finds a command by name, turns its JSON arguments into typed values and runs its body, on the
 * caller's thread or as a task on the runtime. invoke looks up the entry, run takes a copy of the
 * state pointer and builds the context, and the body reads its arguments through Args. The typed
 * readers start from required or optional, then check the JSON type, and hand failures back as
 * text. The state pointer has a mutex but the command table has none, so commands must be added
 * before calls arrive.
 */
#include "app/router.h"

#include <limits>

#include "app/app_state.h"
#include "platform/shell.h"
#include "ql/runtime.h"

namespace app {

using nlohmann::json;

// The result is the error, so nullopt means success; out is written only then. A record that is
// not an object has no members to find and reports a missing field.
std::optional<std::string> read_text_member(const json& record, const char* key, std::string& out) {
  auto it = record.find(key);
  if (it == record.end()) return std::string("missing field `") + key + "`";
  if (!it->is_string())
    return "invalid type: " + describe_json(*it) + ", expected a string for `" + key + "`";
  out = it->get<std::string>();
  return std::nullopt;
}

// The wording goes into error texts. Scalars show their value, while arrays and objects are only
// named, which keeps the message short.
std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + ql::json_quote(v.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + call_.name +
         "`: " + std::string(reason);
}

// The prefix test singles out u16, u32 and u64 among the readers here. For u16, 70000 gives
// "invalid value: integer `70000`, expected u16", while 1.5 or a string gives "invalid type".
std::string Args::type_error(std::string_view key, const json& got,
                             std::string_view expected) const {
  const bool is_number = got.is_number_integer() || got.is_number_unsigned();
  // A number of the right kind but out of range is an invalid value, anything else a type.
  std::string what = is_number && (expected.starts_with("u") || expected.starts_with("i"))
                         ? "invalid value: "
                         : "invalid type: ";
  return invalid(key, what + describe_json(got) + ", expected " + std::string(expected));
}

std::string Args::bytes_payload_error(std::string_view key) const {
  return invalid(key, call_.name + " expected a value for key " + std::string(key) +
                          " but the IPC call used a bytes payload");
}

// A key that is present with null counts as found, so the caller's type check decides about it.
// The pointer leads into the call's own arguments and is good only as long as they are.
Args::R<const json*> Args::required(std::string_view key) const {
  if (call_.raw) return std::unexpected(bytes_payload_error(key));
  if (call_.args.is_object()) {
    auto it = call_.args.find(key);
    if (it != call_.args.end()) return &*it;
  }
  return std::unexpected(
      invalid(key, "command " + call_.name + " missing required key " + std::string(key)));
}

// Null and a missing key both give nullptr, which is not an error. A bytes payload is one, even
// though the key is optional.
Args::R<const json*> Args::optional(std::string_view key) const {
  if (call_.raw) return std::unexpected(bytes_payload_error(key));
  if (call_.args.is_object()) {
    auto it = call_.args.find(key);
    if (it != call_.args.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

Args::R<std::string> Args::text(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(type_error(key, **v, "a string"));
  return (*v)->get<std::string>();
}

// Two layers: the outer one carries an error, the inner one is empty when the argument is absent.
// The order of checks matters, since *v may be nullptr and must be tested before it is followed.
Args::R<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::string>();
  if (!(*v)->is_string()) return std::unexpected(type_error(key, **v, "a string"));
  return std::optional<std::string>((*v)->get<std::string>());
}

namespace {
std::optional<std::uint64_t> as_unsigned(const json& v, std::uint64_t max) {
  // Must come before the signed test, because is_number_integer is true for unsigned values too:
  // 9223372036854775808 read as int64 would turn negative and be refused. Floating point values
  // match neither branch, so 5.0 is refused.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= max) return n;
  } else if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // The sign is tested before the cast; otherwise -1 would become 18446744073709551615 and pass
    // as a u64.
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}
}  // namespace

Args::R<std::uint32_t> Args::u32(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  // The limit makes the cast below lossless: 4294967295 passes, 4294967296 is an error instead of
  // wrapping to 0.
  auto n = as_unsigned(**v, std::numeric_limits<std::uint32_t>::max());
  if (!n) return std::unexpected(type_error(key, **v, "u32"));
  return static_cast<std::uint32_t>(*n);
}

Args::R<std::uint64_t> Args::u64(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  auto n = as_unsigned(**v, std::numeric_limits<std::uint64_t>::max());
  if (!n) return std::unexpected(type_error(key, **v, "u64"));
  return *n;
}

Args::R<std::optional<std::uint16_t>> Args::opt_u16(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::uint16_t>();
  auto n = as_unsigned(**v, std::numeric_limits<std::uint16_t>::max());
  if (!n) return std::unexpected(type_error(key, **v, "u16"));
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*n));
}

Args::R<float> Args::f32(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  // Integers are accepted as well. The value is narrowed to float, so a large one may be rounded:
  // 16777217 becomes 16777216.
  if (!(*v)->is_number()) return std::unexpected(type_error(key, **v, "f32"));
  return static_cast<float>((*v)->get<double>());
}

Args::R<bool> Args::boolean(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return std::unexpected(type_error(key, **v, "a boolean"));
  return (*v)->get<bool>();
}

Args::R<std::optional<bool>> Args::opt_bool(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<bool>();
  if (!(*v)->is_boolean()) return std::unexpected(type_error(key, **v, "a boolean"));
  return std::optional<bool>((*v)->get<bool>());
}

Args::R<std::optional<std::vector<std::string>>> Args::opt_text_list(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::vector<std::string>>();
  if (!(*v)->is_array()) return std::unexpected(type_error(key, **v, "a sequence"));
  std::vector<std::string> out;
  out.reserve((*v)->size());
  for (const auto& item : **v) {
    // One wrong item refuses the whole list. The error describes the item but carries the list's
    // key, without an index. An empty array is still a present, empty list.
    if (!item.is_string()) return std::unexpected(type_error(key, item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

Args::R<json> Args::any(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  return **v;
}

// Null counts as absent here, whereas any passes it on as a value.
Args::R<std::optional<json>> Args::opt_any(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<json>();
  return std::optional<json>(**v);
}

Args::R<std::optional<json>> Args::opt_object(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<json>();
  if (!(*v)->is_object()) return std::unexpected(type_error(key, **v, "a map"));
  return std::optional<json>(**v);
}

Args::R<std::map<std::string, std::string>> Args::text_object(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_object()) return std::unexpected(type_error(key, **v, "a map"));
  std::map<std::string, std::string> out;
  for (auto it = (*v)->begin(); it != (*v)->end(); ++it) {
    // A single value that is not a string refuses the whole object; the error names the argument,
    // not the inner key.
    if (!it.value().is_string()) return std::unexpected(type_error(key, it.value(), "a string"));
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

// Adding a name again replaces the earlier entry. The length is not checked here: a name outside
// the 8 to 24 bytes that invoke accepts would be stored, and found by has, yet never run.
void Router::add(std::string name, Mode mode, Body body) {
  table_[std::move(name)] = Entry{mode, std::move(body)};
}

bool Router::has(std::string_view name) const { return table_.contains(std::string(name)); }

void Router::set_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(state_mu_);
  state_ = std::move(state);
}

// Returns a copy of the pointer, so a caller keeps its state alive even if set_state replaces it
// meanwhile.
std::shared_ptr<AppState> Router::state() const {
  std::lock_guard lock(state_mu_);
  return state_;
}

std::string Router::not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string Router::not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

// A call that arrives before set_state gets a failure answer instead of reaching a body that
// expects the state. The context then owns a share of the state until the body is done.
void Router::run(const Entry& entry, const CommandCall& call, const Responder& respond) {
  auto core = state();
  if (!core) {
    respond(
        Answer::failure_text("the application state is not ready for command `" + call.name + "`"));
    return;
  }
  CommandContext ctx{std::move(core), shell_, call, Args(call)};
  Reply reply = entry.body(ctx);
  respond(std::move(reply.answer()));
}

// False means that no command matched and respond was not called, so the caller has to answer.
// True only says that the command was taken on; its failure arrives through respond.
bool Router::invoke(CommandCall call, Responder respond) {
  // Command names are 8 to 24 bytes; anything else cannot match, whatever the table holds.
  if (call.name.size() < 8 || call.name.size() > 24) return false;
  auto it = table_.find(call.name);
  if (it == table_.end()) return false;
  const Entry& entry = it->second;
  if (entry.mode == Mode::Sync) {
    run(entry, call, respond);
    return true;
  }
  // The task holds the router and the entry by reference, so both must stay in place until it
  // ends. The call and the responder are moved in, as invoke may return before the task runs.
  ql::Runtime::global().spawn(
      [this, &entry, call = std::move(call), respond = std::move(respond)]() mutable {
        run(entry, call, respond);
      });
  return true;
}

}  // namespace app
