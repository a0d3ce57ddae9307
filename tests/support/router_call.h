// One command called through the router as a page calls it, waiting for its answer.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/router.h"

namespace app::testing {

// The call comes from window `main` unless it names another.
inline Answer invoke_command(Router& router, CommandCall c) {
  if (c.window.empty()) c.window = "main";
  auto done = std::make_shared<std::promise<Answer>>();
  auto fut = done->get_future();
  EXPECT_TRUE(router.invoke(std::move(c), [done](Answer a) { done->set_value(std::move(a)); }));
  return fut.get();
}

inline Answer call_command(Router& router, const std::string& name,
                           nlohmann::json args = nlohmann::json::object()) {
  CommandCall c;
  c.name = name;
  c.args = std::move(args);
  return invoke_command(router, std::move(c));
}

}  // namespace app::testing
