/*
 * Checks which addresses may be passed to the system for opening, and what is started for the
 * pointer settings address. url_scheme_allowed judges the scheme alone, check_url_to_open also
 * lets one exact settings address through, and open_url_in_system acts on an address or returns an
 * error text. The last test swaps PATH and XDG_CURRENT_DESKTOP for its own values and puts them
 * back at the end.
 */
#include "platform/open_url.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/temp_dir.h"

namespace app {
namespace {

TEST(OpenUrl, SchemeAllowList) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://lumetto.com/a?b=c", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true},
      {"tel:+86123456", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"lumetto://localhost/index.html", false},
      {"ftp://example.com", false},
      {"-https://x", false},
      {"https", false},
      {"://x", false},
      {"", false},
      {" https://x", false},
      {"ht tp://x", false},
  };
  // The scheme is compared without regard to case, but it must start at the first character and be
  // followed by a colon: a leading space or dash, a bare "https" and an empty scheme are refused.
  for (const auto& c : cases) EXPECT_EQ(url_scheme_allowed(c.url), c.allowed) << c.url;
}

TEST(OpenUrl, RefusedAddressesAreNeverStarted) {
  EXPECT_FALSE(open_url_in_system("file:///etc/passwd").has_value());
  // The scheme here is an allowed one, so it is the line break inside the address that must cause
  // the refusal.
  EXPECT_FALSE(open_url_in_system("https://x.example/\nrm").has_value());
}

// The settings address has to match exactly. Even upper case is refused, unlike in the scheme
// list, and so are a trailing space and a query.
TEST(OpenUrl, OnlyThePointerSettingsAddressPassesBesidesTheAllowList) {
  EXPECT_TRUE(check_url_to_open("ms-settings:easeofaccess-mousepointer").has_value());
  for (const char* url :
       {"ms-settings:", "ms-settings:display", "MS-SETTINGS:easeofaccess-mousepointer",
        "ms-settings:easeofaccess-mousepointer ", "ms-settings:easeofaccess-mousepointer?x"})
    EXPECT_FALSE(check_url_to_open(url).has_value()) << url;
}

// With PATH pointing at a folder of stand-in programs: the desktop's mouse settings are started
// with their own arguments, the running desktop's first; without any, a text says so.
TEST(OpenUrl, PointerSettingsStartTheDesktopsMouseSettings) {
  const auto bin = testing::make_temp_dir("lumetto-open-url-");
  const auto log = bin / "started.txt";
  // Each script appends its own path and its arguments to the log. It works with PATH reduced to
  // bin because the interpreter has an absolute path and echo is built into the shell.
  auto stand_in = [&](const char* name) {
    const auto path = bin / name;
    std::ofstream(path) << "#!/bin/sh\necho \"$0 $*\" >>" << log.string() << "\n";
    ::chmod(path.c_str(), 0755);
  };
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string saved_desktop = desktop ? desktop : "";
  ::setenv("PATH", bin.c_str(), 1);

  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  // The folder is still empty at this point, so no settings program can be found.
  auto none = open_url_in_system(kPointerSettingsUrl);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "this desktop has no mouse settings to open");

  stand_in("gnome-control-center");
  stand_in("xfce4-mouse-settings");
  ::setenv("XDG_CURRENT_DESKTOP", "XFCE", 1);
  // Both programs exist from here on, so the desktop's name decides which one is started.
  EXPECT_TRUE(open_url_in_system(kPointerSettingsUrl).has_value());
  ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
  // The variable may hold a list separated by colons, and GNOME must be recognised as the second
  // entry too.
  EXPECT_TRUE(open_url_in_system(kPointerSettingsUrl).has_value());

  // The programs run on their own; wait for both lines.
  std::string text;
  // Waits up to about five seconds, 500 rounds of 10 ms, and reads the log afresh in each round. A
  // log that does not exist yet reads as empty text.
  for (int i = 0; i < 500; ++i) {
    std::ifstream f(log);
    text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (std::count(text.begin(), text.end(), '\n') >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The space before the line break is what echo prints when there are no arguments, so this also
  // proves that none were passed.
  EXPECT_NE(text.find((bin / "xfce4-mouse-settings").string() + " \n"), std::string::npos) << text;
  EXPECT_NE(text.find((bin / "gnome-control-center").string() + " mouse\n"), std::string::npos)
      << text;

  ::setenv("PATH", saved_path.c_str(), 1);
  if (desktop)
    ::setenv("XDG_CURRENT_DESKTOP", saved_desktop.c_str(), 1);
  else
    ::unsetenv("XDG_CURRENT_DESKTOP");
  std::filesystem::remove_all(bin);
}

}  // namespace
}  // namespace app
