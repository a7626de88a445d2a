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

TEST(RequestAdmitted, PageAndClaimedOriginMustBothPass) {
  const AccessRule rule{"quarvel", "localhost", "main"};
  const PageOrigin server{"http", "localhost", 8001};
  const PageOrigin other_port{"http", "localhost", 9000};
  const PageOrigin own{"quarvel", "app", -1};
  const PageOrigin remote{"http", "127.0.0.1", 8001};
  const std::optional<PageOrigin> none;
  struct Case {
    const char* what;
    std::string window;
    std::optional<PageOrigin> page, claimed;
    bool same_origin, admitted;
  } cases[] = {
      {"message from the page", "main", server, server, true, true},
      {"message claiming another page", "main", server, other_port, true, false},
      {"message without a sender", "main", server, none, true, false},
      {"message from a page that left", "main", remote, server, true, false},
      {"own page in the splash", "splashscreen", own, own, true, true},
      {"server page in the splash", "splashscreen", server, server, true, false},
      {"unknown page", "main", none, server, true, false},
      {"asset for the page, no Origin", "main", server, none, false, true},
      {"asset with the page's Origin", "main", server, server, false, true},
      {"asset from a localhost frame on another port", "main", server, other_port, false, true},
      {"asset from a foreign frame", "main", server, remote, false, false},
      {"asset for a foreign page", "main", remote, none, false, false},
      {"asset in the splash", "splashscreen", own, none, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_admitted(rule, c.window, c.page, c.claimed, c.same_origin), c.admitted) << c.what;
  }
}

TEST(OpenAllowed, OnlyTextsMatchingFromTheStart) {
  const std::string pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  struct Case {
    std::string text;
    bool allowed;
  } cases[] = {
      {"mailto:someone@example.org", true},
      {"mailto:a1", true},
      {"tel:0123456789", true},
      {"tel:12", true},
      {"https://example.org/x", true},
      {"http://localhost:8001/", true},
      {"tel:1", false},  // nothing after the word
      {"mailto:", false},
      {"mailto:@x", false},
      {"/usr/bin/xterm", false},
      {"file:///usr/bin/xterm", false},
      {" https://example.org", false},  // must match at the very start
      {"see https://example.org", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.org", false},
      {"https://" + std::string(kMaxOpenText, 'a'), false},  // too long for the matcher
      {"https://" + std::string(2000, 'a'), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_allowed(pattern, c.text), c.allowed) << c.text.substr(0, 40);
  }
  EXPECT_FALSE(open_allowed("([", "anything"));  // a broken pattern allows nothing
}

}  // namespace
}  // namespace quarvel::shell
