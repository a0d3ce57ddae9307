// A test suite that runs the program's own commands against the fake platform: one fake per
// suite, serving a data folder the suite fills first, and for every test a fresh application
// state with a router, a recording shell and the signed-in token "tok-1".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app_state.h"
#include "app/router.h"
#include "ql/client_settings.h"
#include "ql/session.h"
#include "shell/command_table.h"
#include "tests/support/app_fake.h"
#include "tests/support/fake_shell.h"
#include "tests/support/router_call.h"
#include "tests/support/temp_dir.h"

namespace app::testing {

// Suite provides `static void fill_data(const std::filesystem::path&)`, called before the fake
// starts. Each derived suite has a fake of its own.
template <class Suite>
class CommandSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake_data = new std::filesystem::path(make_temp_dir("lumetto-suite-data-"));
    Suite::fill_data(*fake_data);
    auto started = start_app_fake(*fake_data);
    fake = started.fake;
    client = started.client;
  }
  static void TearDownTestSuite() {
    delete fake;
    delete client;
    std::filesystem::remove_all(*fake_data);
    delete fake_data;
  }

  // Every limit back to the product's values, a clean fake, and a fresh state for `area`'s
  // commands (all commands when none is given).
  void start(std::optional<Area> area) {
    fake->reset();
    ql::set_client_settings({});
    data = make_temp_dir("lumetto-suite-app-");
    state = std::make_shared<AppState>();
    state->api = ql::ApiClient{fake->base_url(), "2.0.0", *client};
    state->data_dir = data;
    state->session =
        std::make_shared<ql::SessionStore>(data / "session.json", std::string("tok-1"), false);
    router.set_state(state);
    if (area)
      register_commands(router, *area);
    else
      register_all_commands(router);
  }
  void finish() {
    ql::set_client_settings({});
    std::filesystem::remove_all(data);
  }

  Answer call(const std::string& name, nlohmann::json args) {
    return call_command(router, name, std::move(args));
  }
  Answer invoke(CommandCall c) { return invoke_command(router, std::move(c)); }

  static inline std::filesystem::path* fake_data = nullptr;
  static inline lumetto::testing::FakePlatform* fake = nullptr;
  static inline std::shared_ptr<ql::HttpClient>* client = nullptr;
  FakeShell shell;
  Router router{shell};
  std::shared_ptr<AppState> state;
  std::filesystem::path data;
};

}  // namespace app::testing
