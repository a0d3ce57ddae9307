// Runs the program's command router and `skin` scheme behind standard input and output, one
// JSON message a line, so that a browser test's stand-in shell can use the real studio:
//   in:  {"id":1,"cmd":"draft_view","args":{...}}
//        {"id":2,"cmd":"draft_import","raw":"<base64>","headers":{"x-state":"arrow"}}
//        {"id":3,"skin":"draft/arrow/0"}
//   out: {"id":1,"ok":true,"value":...}  {"id":1,"ok":false,"error":...}
//        {"id":3,"status":200,"png":"<base64>"}  {"event":"upload:progress","payload":...}
// The platform is the one QL_API_BASE names (QL_API_PUBKEY, CURL_CA_BUNDLE as set-up reads
// them); the signed-in token is the first argument, when given.
#include <openssl/evp.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/router.h"
#include "create/draft.h"
#include "create/skin_scheme.h"
#include "ql/api_client.h"
#include "ql/http_client.h"
#include "ql/session.h"
#include "shell/command_table.h"
#include "tests/support/fake_shell.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;

// Keeps each output line whole when answers and events are written from different threads.
std::mutex out_mu;

// dump() without an indent escapes line breaks inside strings, so one message is exactly one line.
// The flush matters because output to a pipe is buffered, and the reader would otherwise wait for
// an answer already written.
void write_line(const json& message) {
  std::lock_guard lock(out_mu);
  std::cout << message.dump() << '\n' << std::flush;
}

// Four characters for every three bytes begun: 4 bytes give 4 * ((4 + 2) / 3) = 8. EVP_EncodeBlock
// also writes a closing NUL, which falls on the string's own terminator.
std::string encode64(const std::vector<std::uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// EVP_DecodeBlock counts padding as decoded zero bytes, so each trailing `=` is taken off the
// length: "TQ==" returns 3, less 2, leaving one byte. Malformed text gives an empty vector, the
// same as empty input.
std::vector<std::uint8_t> decode64(const std::string& text) {
  std::vector<std::uint8_t> out(3 * (text.size() / 4) + 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t pad = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Events go to the test as they are emitted, like the shell's dispatcher call.
class PipeShell : public app::testing::FakeShell {
 public:
  std::expected<void, std::string> emit_all(std::string_view event,
                                            std::string_view payload) override {
    write_line({{"event", event}, {"payload", json::parse(payload, nullptr, false)}});
    return {};
  }
  // The window label is dropped, so on the pipe an event for one window looks the same as one for
  // all.
  std::expected<void, std::string> emit_to(std::string_view, std::string_view event,
                                           std::string_view payload) override {
    return emit_all(event, payload);
  }
};

// The text of a Json or Failure answer is itself JSON. It is parsed again so that it nests in the
// message as a value and not as a quoted string.
json answer_message(std::uint64_t id, const app::Answer& a) {
  switch (a.kind) {
    case app::Answer::Kind::Json:
      return {{"id", id}, {"ok", true}, {"value", json::parse(a.text, nullptr, false)}};
    case app::Answer::Kind::Bytes:
      return {{"id", id}, {"ok", true}, {"bytes", encode64(a.bytes)}};
    case app::Answer::Kind::Failure:
      break;
  }
  return {{"id", id}, {"ok", false}, {"error", json::parse(a.text, nullptr, false)}};
}

}  // namespace

// Fills the state and registers the commands before the first line is read, then serves requests
// until standard input closes. Callbacks hold the id by value, so an answer still carries the
// right one if it comes after the loop has moved on.
int main(int argc, char** argv) {
  PipeShell shell;
  app::Router router(shell);
  auto data = app::testing::make_temp_dir("lumetto-studio-host-");
  auto state = std::make_shared<app::AppState>();
  state->data_dir = data;
  state->version = "2.0.0";
  std::optional<std::string> token;
  // An empty first argument counts as no token, so a caller can pass it either way.
  if (argc > 1 && argv[1][0] != '\0') token = argv[1];
  state->session = std::make_shared<ql::SessionStore>(data / "session.json", token, false);
  const char* base = std::getenv("QL_API_BASE");
  state->api.base = base ? base : "";
  state->api.version = ql::short_version(state->version);
  auto client = ql::HttpClient::create({.user_agent = ql::user_agent_for(state->api.version)});
  if (!client) {
    std::cerr << "studio-host: " << client.error() << '\n';
    return 1;
  }
  state->api.client = std::move(*client);
  state->draft = app::new_draft();
  router.set_state(state);
  app::register_all_commands(router);
  auto skin = app::skin_scheme_handler(router);

  std::string line;
  while (std::getline(std::cin, line)) {
    json in = json::parse(line, nullptr, false);
    // Parsing does not throw here: a blank or malformed line yields a discarded value, which is no
    // object, and is skipped without an answer.
    if (!in.is_object()) continue;
    std::uint64_t id = in.value("id", std::uint64_t{0});
    // Tested before `cmd`, so a message holding both is served as a skin request.
    if (in.contains("skin")) {
      skin(in["skin"].get<std::string>(), [id](app::SkinAnswer a) {
        write_line({{"id", id}, {"status", a.status}, {"png", encode64(a.body)}});
      });
      continue;
    }
    app::CommandCall call;
    call.name = in.value("cmd", "");
    call.window = "main";
    // With `raw` present the body is the decoded bytes and `args` is not read. Header values must
    // be JSON strings.
    if (in.contains("raw")) {
      call.raw = true;
      call.bytes = decode64(in["raw"].get<std::string>());
      if (auto h = in.find("headers"); h != in.end() && h->is_object())
        for (const auto& [k, v] : h->items()) call.headers[k] = v.get<std::string>();
    } else {
      call.args = in.value("args", json::object());
    }
    // Copied first, because `call` is moved into invoke and the name is still needed if the router
    // turns it down.
    std::string name = call.name;
    if (!router.invoke(std::move(call), [id](app::Answer a) { write_line(answer_message(id, a)); }))
      write_line({{"id", id}, {"ok", false}, {"error", app::Router::not_found_text(name)}});
  }
  std::filesystem::remove_all(data);
  return 0;
}
