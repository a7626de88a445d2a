#include "shell/content_policy.h"

#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

namespace quarvel::shell {
namespace {

TEST(PageContentPolicy, AddsDigestsToScriptSrcAndNonceToStyleSrc) {
  // The two middle directives are the ones to be extended; the first and last must come through
  // untouched.
  const std::string base =
      "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:";
  // Additions go after the existing sources, digests in the order given. The directives are joined
  // again with a semicolon and one space, which is how the base is written, so whole strings can
  // be compared.
  EXPECT_EQ(page_content_policy(base, {"AAA=", "BBB="}, "n0nce"),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-AAA=' 'sha256-BBB='; "
            "style-src 'self' 'unsafe-inline' 'nonce-n0nce'; img-src 'self' data:");
  // A page without scripts or style block is served with the policy unchanged.
  EXPECT_EQ(page_content_policy(base, {}, ""), base);
}

// The remote origin is admitted only on scheme, host and port together, and only in this one
// window.
const AccessRule kRule{"quarvel", {"http", "localhost", 8001}, "main"};

TEST(PageAdmitted, OwnPagesEverywhereTheServerOriginExactlyInMainWhileTrusted) {
  // Most refused rows differ from the admitted server row in one respect: trust, window, port,
  // scheme or host. The loopback addresses are refused too, since hosts are compared as text and
  // never resolved. A URL without a port has -1, which does not equal 8001.
  struct Case {
    PageOrigin page;
    const char* window;
    bool trusted;
    bool admitted;
  } cases[] = {
      {{"quarvel", "app", -1}, "splashscreen", false, true},
      {{"quarvel", "app", -1}, "main", true, true},
      {{"http", "localhost", 8001}, "main", true, true},
      {{"http", "localhost", 8001}, "main", false, false},  // not our server (any more)
      {{"http", "localhost", 8001}, "splashscreen", true, false},
      {{"http", "localhost", 8002}, "main", true, false},
      {{"http", "localhost", -1}, "main", true, false},
      {{"https", "localhost", 8001}, "main", true, false},
      {{"ws", "localhost", 8001}, "main", true, false},
      {{"asset", "localhost", -1}, "main", true, false},
      {{"http", "127.0.0.1", 8001}, "main", true, false},
      {{"http", "[::1]", 8001}, "main", true, false},
      {{"http", "localhost.evil.test", 8001}, "main", true, false},
      {{"http", "evil.localhost", 8001}, "main", true, false},
      {{"file", "", -1}, "main", true, false},
      {{"data", "", -1}, "main", true, false},
      {{"blob", "", -1}, "main", true, false},
      {{"about", "", -1}, "main", true, false},
  };
  for (const auto& c : cases) {
    // The message spells out the origin, window and trust, as the rows carry no name of their own.
    EXPECT_EQ(page_admitted(kRule, c.window, c.page, c.trusted), c.admitted)
        << c.page.scheme << "://" << c.page.host << ":" << c.page.port << " in " << c.window
        << (c.trusted ? "" : ", untrusted");
  }
}

TEST(RequestAdmitted, TheNamedOriginMustBeThePagesOwn) {
  const PageOrigin server{"http", "localhost", 8001};
  const PageOrigin other_port{"http", "localhost", 9000};
  const PageOrigin own{"quarvel", "app", -1};
  const PageOrigin remote{"http", "127.0.0.1", 8001};
  // An empty optional means that no origin was named. The opaque row further down instead passes a
  // PageOrigin with empty fields, which counts as a claim and fails the comparison.
  const std::optional<PageOrigin> none;
  // Rows with a required claim stand for bridge messages, the others for asset requests. Where the
  // page itself is not admitted, as with the page that left, the request is refused before its
  // claim is looked at, so even a claim of the server's origin does not help.
  struct Case {
    const char* what;
    std::string window;
    std::optional<PageOrigin> page, claimed;
    bool claim_required, admitted;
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
      {"asset from a localhost frame on another port", "main", server, other_port, false, false},
      {"asset from a foreign frame", "main", server, remote, false, false},
      {"asset from an opaque origin", "main", server, PageOrigin{}, false, false},
      {"asset for a foreign page", "main", remote, none, false, false},
      {"asset in the splash", "splashscreen", own, none, false, true},
  };
  for (const auto& c : cases) {
    // Trust is held true for the whole table, so that only page, window and claim decide.
    EXPECT_EQ(request_admitted(kRule, c.window, c.page, c.claimed, c.claim_required, true), c.admitted)
        << c.what;
  }
  // The table's first row again with trust withdrawn, which alone turns it into a refusal. The
  // next line shows that own pages do not depend on trust.
  EXPECT_FALSE(request_admitted(kRule, "main", server, server, true, false)) << "untrusted server";
  EXPECT_TRUE(request_admitted(kRule, "splashscreen", own, own, true, false)) << "own page, untrusted server";
}

TEST(NavigationDecision, TopDocumentsOnlyOnOwnPagesAndTheTrustedServer) {
  const std::string pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  using enum NavigationStage;
  using enum Navigation;
  const PageOrigin server{"http", "localhost", 8001};
  const PageOrigin own{"quarvel", "app", -1};
  const PageOrigin other{"http", "localhost", 8002};
  const PageOrigin blank{"about", "", -1};
  struct Case {
    const char* what;
    NavigationStage stage;
    std::string window;
    std::string url;
    std::optional<PageOrigin> target;
    bool user_click, trusted;
    Navigation decision;
  } cases[] = {
      {"the switch to the server", Action, "main", "http://localhost:8001", server, false, true, Allow},
      {"the server's page loads", TopDocument, "main", "http://localhost:8001/", server, false, true, Allow},
      {"a click within the server", Action, "main", "http://localhost:8001/x", server, true, true, Allow},
      {"own page in the splash", TopDocument, "splashscreen", "quarvel://app/splash.html", own, false, false, Allow},
      {"server page in the splash", TopDocument, "splashscreen", "http://localhost:8001/", server, false, true, Refuse},
      {"a stranger on the port", TopDocument, "main", "http://localhost:8001/", server, false, false, Refuse},
      {"script or frame sends the top away", TopDocument, "main", "http://localhost:8002/", other, false, true, Refuse},
      {"a redirect away", TopDocument, "main", "http://localhost:8002/", other, false, true, Refuse},
      {"data, blob and asset documents", TopDocument, "main", "data:text/html,x", PageOrigin{"data", "", -1}, false, true, Refuse},
      {"an unparsable address", TopDocument, "main", "http://[", std::nullopt, false, true, Refuse},
      {"a link the user clicked", Action, "main", "https://example.org/manual", PageOrigin{"https", "example.org", -1}, true, true, OpenOutside},
      {"a mail link", Action, "main", "mailto:lab@example.org", PageOrigin{"mailto", "", -1}, true, true, OpenOutside},
      {"a click on a link to a program", Action, "main", "file:///usr/bin/xterm", PageOrigin{"file", "", -1}, true, true, Allow},
      {"a frame loading another origin", Action, "main", "http://127.0.0.1:8001/frame", PageOrigin{"http", "127.0.0.1", 8001}, false, true, Allow},
      {"window.open", NewWindow, "main", "http://localhost:8002/", other, false, true, Refuse},
      {"window.open of the server", NewWindow, "main", "http://localhost:8001/", server, false, true, Refuse},
      {"a link to a new window the user clicked", NewWindow, "main", "https://example.org/", PageOrigin{"https", "example.org", -1}, true, true, OpenOutside},
      {"a click on a link to a new window, not openable", NewWindow, "main", "ftp://example.org/", PageOrigin{"ftp", "example.org", -1}, true, true, Refuse},
      // about:blank has no response: a frame's own is let through at its
      // start, the top's refused once it has committed.
      {"a frame's own about:blank", Action, "main", "about:blank", blank, false, true, Allow},
      {"a frame's own about:blank, clicked", Action, "main", "about:blank", blank, true, true, Allow},
      {"the top sent to about:blank", Committed, "main", "about:blank", blank, false, true, Refuse},
      {"the top sent to about:srcdoc", Committed, "main", "about:srcdoc", blank, false, true, Refuse},
      {"the top committed to a clicked link", Committed, "main", "https://example.org/", PageOrigin{"https", "example.org", -1}, true, true, Refuse},
      {"a committed document without an address", Committed, "main", "", std::nullopt, false, true, Refuse},
      {"the server's page committed", Committed, "main", "http://localhost:8001/x", server, false, true, Allow},
      {"the server's page committed, a stranger's", Committed, "main", "http://localhost:8001/", server, false, false, Refuse},
      {"the server's page committed in the splash", Committed, "splashscreen", "http://localhost:8001/", server, false, true, Refuse},
      {"own page committed", Committed, "splashscreen", "quarvel://app/splash.html", own, false, false, Allow},
  };
  for (const auto& c : cases) {
    NavigationRequest request{c.stage, c.window, c.url, c.target, c.user_click};
    EXPECT_EQ(navigation_decision(kRule, pattern, request, c.trusted), c.decision) << c.what;
  }
}

TEST(OpenAllowed, OnlyTextsMatchingFromTheStart) {
  // The word part can give back characters to satisfy the final .+, so tel:12 matches as 1
  // followed by 2, while tel:1 has nothing left for it.
  const std::string pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  // The two long texts would both match the pattern, so only length tells them apart: 8 + 8192 =
  // 8200 characters exceed the limit of 8192, while 2008 go to the matcher. Upper-case HTTPS fails
  // because matching is case-sensitive.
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
    // Cuts the text in a failure message to 40 characters, as two rows run to thousands.
    EXPECT_EQ(open_allowed(pattern, c.text), c.allowed) << c.text.substr(0, 40);
  }
  // Compiling this pattern throws, and the function must turn that into a refusal instead of
  // letting the exception out.
  EXPECT_FALSE(open_allowed("([", "anything"));  // a broken pattern allows nothing
}

TEST(ClosedPort, EveryLoadNamingThePortUnderAnyHostAndNothingElse) {
  // As the web engine hands URLs to its blocker: canonical, host lower-case.
  struct Case {
    const char* url;
    bool blocked;
  } cases[] = {
      {"http://localhost:8001/", true},
      {"http://localhost:8001/lazy.js?v=2#x", true},
      {"ws://localhost:8001/socket", true},
      {"wss://localhost:8001/socket", true},
      {"https://localhost:8001/", true},
      {"http://127.0.0.1:8001/api", true},
      {"http://[::1]:8001/api", true},
      {"http://127.0.0.2:8001/", true},  // the whole 127/8 is the loopback
      {"http://localhost.:8001/", true},
      // The page's own memory, though its origin is the port's.
      {"blob:http://localhost:8001/6b1e1e0c-5d2a-4a40-9e5c-5e9b7c0d9f11", false},
      {"data:text/javascript,1", false},
      {"asset://localhost/%2Fhome%2Fana%2Fa.csv?key=k", false},
      {"quarvel://app/index.html", false},
      {"http://localhost:18001/", false},
      {"http://localhost:8000/", false},
      {"http://localhost/x:8001/", false},
      {"http://user:8001@localhost/", false},
      {"http://[::8001]:80/", false},
      {"about:blank", false},
  };
  std::regex pattern(closed_port_pattern(8001), std::regex::ECMAScript);
  for (const auto& c : cases) EXPECT_EQ(std::regex_search(c.url, pattern), c.blocked) << c.url;

  // The rule list blocks with exactly that pattern, for every kind of load
  // (no resource type named).
  auto rules = nlohmann::json::parse(closed_port_rules(8001));
  EXPECT_EQ(rules, nlohmann::json::parse(R"([{"trigger":{"url-filter":")" + closed_port_pattern(8001) +
                                         R"("},"action":{"type":"block"}}])"));
}

}  // namespace
}  // namespace quarvel::shell
