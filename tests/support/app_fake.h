// The fake platform started for tests that run the program's own commands against it: the
// process is pointed at it (its CA and signing key) and a client like set-up's is built.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "../fake-platform/fake_platform_fixture.h"
#include "ql/http_client.h"

namespace app::testing {

struct AppFake {
  lumetto::testing::FakePlatform* fake = nullptr;
  std::shared_ptr<ql::HttpClient>* client = nullptr;
};

// Both pointers live until the test suite deletes them.
inline AppFake start_app_fake(const std::filesystem::path& data_dir) {
  lumetto::testing::FakePlatformOptions options;
  options.data_dir = data_dir.string();
  AppFake out;
  out.fake = new lumetto::testing::FakePlatform(options);
  for (const auto& [k, v] : out.fake->app_environment()) ::setenv(k.c_str(), v.c_str(), 1);
  out.client = new std::shared_ptr<ql::HttpClient>(
      *ql::HttpClient::create({.user_agent = "Quillon/2.0.0 (win)"}));
  return out;
}

}  // namespace app::testing
