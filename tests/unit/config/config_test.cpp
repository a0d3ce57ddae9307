/*
 * Pins the configuration built into the program, so that a changed window, policy, update address
 * or permission fails a test instead of passing unnoticed. Most tests read the object from
 * build_context() and compare its fields; the content security policy is first split into a map
 * from directive to sources. Permissions are asked of window_may_call, one pair of window label
 * and command at a time. Addresses are checked by their beginning and end, so the host may change
 * freely.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_config.h"

namespace {

// The policy as directive -> sources, in the order written.
std::map<std::string, std::vector<std::string>> directives(const std::string& csp) {
  std::map<std::string, std::vector<std::string>> out;
  std::stringstream all(csp);
  std::string part;
  while (std::getline(all, part, ';')) {
    std::stringstream words(part);
    std::string name, src;
    // Skips blank parts, such as the one after a closing semicolon.
    if (!(words >> name)) continue;
    // The entry is made before its sources are read, so a directive without sources still counts
    // as present. A directive written twice ends with both lists joined.
    auto& list = out[name];
    while (words >> src) list.push_back(src);
  }
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(AppConfig, PackageAndMainWindow) {
  const auto& c = config::build_context();
  EXPECT_EQ(c.product_name, "Lumetto");
  EXPECT_EQ(c.version, "2.0.0-alpha.22");
  EXPECT_EQ(c.description, "Lumetto桌面客户端");
  EXPECT_EQ(c.package_name, "quillon");
  EXPECT_FALSE(c.identifier.empty());
  // Fatal, because the next lines index the first window.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Lumetto");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1240, 820));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(1024, 700));
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.create_at_start);
  // The built-in API base is an HTTPS address whose path is /api.
  EXPECT_TRUE(c.default_api_base.starts_with("https://")) << c.default_api_base;
  EXPECT_TRUE(c.default_api_base.ends_with("/api")) << c.default_api_base;
}

TEST(AppConfig, ContentSecurityPolicyDirectives) {
  auto d = directives(config::build_context().csp);
  struct Case {
    std::string directive;
    std::vector<std::string> sources;
  };
  // The listed sources are a minimum: an extra one passes here unless a check after the loop
  // forbids it.
  const Case cases[] = {
      {"default-src", {"'self'"}},
      {"img-src", {"'self'", "data:", "blob:", "skin:", "http://skin.localhost", "https:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", {"'self'", "ipc:", "http://ipc.localhost"}},
      // No page of any origin, the app's own included, may frame the app.
      {"frame-ancestors", {"'none'"}},
  };
  for (const auto& c : cases) {
    // Has to come before d[...], which would insert an empty entry for a missing directive.
    ASSERT_TRUE(d.contains(c.directive)) << c.directive;
    for (const auto& s : c.sources) EXPECT_TRUE(has(d[c.directive], s)) << c.directive << " " << s;
  }
  // Plain http: of another host stays refused; no outside frames, no script sources of its own.
  EXPECT_FALSE(has(d["img-src"], "http:"));
  // Without directives of their own, frames and scripts fall back to default-src, which names
  // 'self'.
  EXPECT_FALSE(d.contains("frame-src"));
  EXPECT_FALSE(d.contains("script-src"));
}

TEST(AppConfig, Updater) {
  const auto& u = config::build_context().updater;
  // Fatal for the same reason as the window count: the address is read by index.
  ASSERT_EQ(u.endpoints.size(), 1u);
  EXPECT_TRUE(u.endpoints[0].starts_with("https://")) << u.endpoints[0];
  EXPECT_TRUE(u.endpoints[0].ends_with("/latest.json")) << u.endpoints[0];
  EXPECT_EQ(u.install_mode, "passive");
}

TEST(AppConfig, CommandPermissionsByWindow) {
  struct Case {
    const char* label;
    const char* command;
    bool allowed;
  } cases[] = {
      {"main", "app_info", true},
      {"main", "selftest_report", true},
      {"main", "fx_current", true},
      {"main", "selftest_overlay", false},  // the overlay's own report
      {"fx-overlay", "fx_current", true},
      {"fx-overlay", "selftest_overlay", true},
      {"fx-overlay", "app_info", false},
      {"fx-overlay", "fx_configure", false},
      {"fx-overlay", "cursor_restore", false},
      {"fx-overlay", "selftest_report", false},
      {"wechat-login", "app_info", false},
      {"wechat-login", "fx_current", false},
      {"other", "app_info", false},
  };
  // Permission is tied to the exact window: the overlay may read fx_current but not call
  // fx_configure, the login window is refused both commands tried, and an unknown label gets
  // nothing here.
  for (const auto& c : cases)
    EXPECT_EQ(config::window_may_call(c.label, c.command), c.allowed)
        << c.label << " " << c.command;
}

}  // namespace
