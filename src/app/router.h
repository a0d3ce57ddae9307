// The command router: matches a call's name, reads its arguments by the shared type rules,
// runs synchronous bodies on the main thread and asynchronous ones on the runtime pool, and
// answers each call exactly once.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ql/app_error.h"
#include "ql/json.h"

namespace app {

struct AppState;
class Shell;

// One call as the shell hands it over.
struct CommandCall {
  std::string name;
  bool raw = false;                            // the payload is raw bytes, not a JSON object
  nlohmann::json args;                         // the JSON payload (an object, or null for none)
  std::vector<std::uint8_t> bytes;             // the raw payload
  std::map<std::string, std::string> headers;  // "x-" headers, names as sent
  std::string window;                          // label of the calling window
};

// One answer: success JSON text, success bytes, or a failure value (JSON text: an AppError
// object or a plain string).
struct Answer {
  enum class Kind { Json, Bytes, Failure };
  Kind kind = Kind::Json;
  std::string text;
  std::vector<std::uint8_t> bytes;

  static Answer json(std::string text) { return {Kind::Json, std::move(text), {}}; }
  static Answer raw(std::vector<std::uint8_t> bytes) { return {Kind::Bytes, {}, std::move(bytes)}; }
  static Answer failure(std::string json_text) { return {Kind::Failure, std::move(json_text), {}}; }
  // A failure that is a plain text (the page receives a JSON string).
  static Answer failure_text(std::string_view text) { return failure(ql::json_quote(text)); }
};
using Responder = std::function<void(Answer)>;

// What a body answers.
class Reply {
 public:
  static Reply null() { return Reply(Answer::json("null")); }
  static Reply json(const nlohmann::json& v) { return Reply(Answer::json(ql::dump_compact(v))); }
  static Reply record(const ql::Record& v) { return Reply(Answer::json(ql::dump_compact(v))); }
  static Reply json_text(std::string text) { return Reply(Answer::json(std::move(text))); }
  static Reply bytes(std::vector<std::uint8_t> b) { return Reply(Answer::raw(std::move(b))); }
  static Reply error(const ql::AppError& e) {
    return Reply(Answer::failure(ql::dump_compact(ql::app_error_json(e))));
  }
  static Reply text_error(std::string_view text) { return Reply(Answer::failure_text(text)); }
  Reply(const ql::AppError& e) : Reply(error(e)) {}  // NOLINT: bodies return errors directly

  Answer& answer() { return answer_; }

 private:
  explicit Reply(Answer a) : answer_(std::move(a)) {}
  Answer answer_;
};

// Argument reading by the shared type rules. Each reader answers the value or the argument
// error text naming the key and the command.
class Args {
 public:
  using Err = std::string;
  template <class T>
  using R = std::expected<T, Err>;

  explicit Args(const CommandCall& call) : call_(call) {}

  R<std::string> text(std::string_view key) const;
  R<std::optional<std::string>> opt_text(std::string_view key) const;
  R<std::uint32_t> u32(std::string_view key) const;
  R<std::uint64_t> u64(std::string_view key) const;
  R<std::optional<std::uint16_t>> opt_u16(std::string_view key) const;
  R<float> f32(std::string_view key) const;
  R<bool> boolean(std::string_view key) const;
  R<std::optional<bool>> opt_bool(std::string_view key) const;
  R<std::optional<std::vector<std::string>>> opt_text_list(std::string_view key) const;
  R<nlohmann::json> any(std::string_view key) const;  // null allowed
  R<std::optional<nlohmann::json>> opt_any(std::string_view key) const;
  R<std::optional<nlohmann::json>> opt_object(std::string_view key) const;
  R<std::map<std::string, std::string>> text_object(std::string_view key) const;
  // A record: a JSON object; `parse` reads its members and answers the decoder's reason on
  // failure.
  template <class T>
  R<T> record(
      std::string_view key,
      const std::function<std::expected<T, std::string>(const nlohmann::json&)>& parse) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_object()) return std::unexpected(type_error(key, **v, "a map"));
    auto r = parse(**v);
    if (!r) return std::unexpected(invalid(key, r.error()));
    return std::move(*r);
  }

  // Argument error texts.
  std::string invalid(std::string_view key, std::string_view reason) const;
  std::string type_error(std::string_view key, const nlohmann::json& got,
                         std::string_view expected) const;

 private:
  std::string bytes_payload_error(std::string_view key) const;
  R<const nlohmann::json*> required(std::string_view key) const;
  // nullptr when the member is missing or null.
  R<const nlohmann::json*> optional(std::string_view key) const;
  const CommandCall& call_;
};

// How a JSON value is named in a type error ("string \"true\"", "integer `-1`", ...).
std::string describe_json(const nlohmann::json& v);

// A record's required string member `key` into out; else the decoder's reason.
std::optional<std::string> read_text_member(const nlohmann::json& record, const char* key,
                                            std::string& out);

// Reads an argument or answers its error from the enclosing body.
#define APP_ARG(var, expr)                                              \
  auto var##_arg_ = (expr);                                             \
  if (!var##_arg_) return ::app::Reply::text_error(var##_arg_.error()); \
  auto var = std::move(*var##_arg_)

struct CommandContext {
  std::shared_ptr<AppState> core;
  Shell& shell;
  const CommandCall& call;
  Args args;
};

enum class Mode { Sync, Async };
using Body = std::function<Reply(CommandContext&)>;

class Router {
 public:
  explicit Router(Shell& shell) : shell_(shell) {}

  void add(std::string name, Mode mode, Body body);
  bool has(std::string_view name) const;

  // Registered once by set-up; commands called before that get the shell's plain error.
  void set_state(std::shared_ptr<AppState> state);
  std::shared_ptr<AppState> state() const;

  // Routes one call. Answers false, having answered nothing, when the name is not a command;
  // the shell then answers with not_found_text.
  bool invoke(CommandCall call, Responder respond);

  static std::string not_found_text(std::string_view name);
  static std::string not_allowed_text(std::string_view name);

 private:
  struct Entry {
    Mode mode;
    Body body;
  };
  void run(const Entry& entry, const CommandCall& call, const Responder& respond);

  Shell& shell_;
  std::unordered_map<std::string, Entry> table_;
  mutable std::mutex state_mu_;
  std::shared_ptr<AppState> state_;
};

}  // namespace app
