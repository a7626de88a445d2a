#include "shell/content_policy.h"

#include <gtest/gtest.h>

namespace quarvel::shell {
namespace {

TEST(PageContentPolicy, AddsDigestsToScriptSrcAndNonceToStyleSrc) {
  const std::string base =
      "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:";
  EXPECT_EQ(page_content_policy(base, {"AAA=", "BBB="}, "n0nce"),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-AAA=' 'sha256-BBB='; "
            "style-src 'self' 'unsafe-inline' 'nonce-n0nce'; img-src 'self' data:");
  // A page without scripts or style block is served with the policy unchanged.
  EXPECT_EQ(page_content_policy(base, {}, ""), base);
}

TEST(BridgeAdmits, OwnPagesEverywhereLocalhostOnlyInMain) {
  struct Case {
    const char* scheme;
    const char* host;
    const char* window;
    bool admitted;
  } cases[] = {
      {"quarvel", "app", "splashscreen", true},
      {"quarvel", "app", "main", true},
      {"http", "localhost", "main", true},
      {"https", "localhost", "main", true},
      {"ws", "localhost", "main", true},
      {"http", "localhost", "splashscreen", false},
      {"http", "127.0.0.1", "main", false},
      {"http", "[::1]", "main", false},
      {"http", "localhost.evil.test", "main", false},
      {"http", "evil.localhost", "main", false},
      {"file", "", "main", false},
      {"data", "", "main", false},
      {"blob", "", "main", false},
      {"about", "", "main", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge_admits(c.scheme, c.host, c.window, "quarvel", "localhost", "main"), c.admitted)
        << c.scheme << "://" << c.host << " in " << c.window;
  }
}

}  // namespace
}  // namespace quarvel::shell
