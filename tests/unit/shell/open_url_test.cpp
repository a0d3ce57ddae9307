/*
 * Checks which addresses may be handed to the system to open: a few schemes pass in either letter
 * case, and other input is refused with an error.
 */
#include "platform/open_url.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// Nothing is trimmed, so a leading space or dash spoils the scheme, and "https" without a colon
// has none.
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
  for (const auto& c : cases) EXPECT_EQ(url_scheme_allowed(c.url), c.allowed) << c.url;
}

TEST(OpenUrl, RefusedAddressesAreNeverStarted) {
  EXPECT_FALSE(open_url_in_system("file:///etc/passwd").has_value());
  // The scheme is allowed here; the line break alone causes the refusal.
  EXPECT_FALSE(open_url_in_system("https://x.example/\nrm").has_value());
}

}  // namespace
}  // namespace app
