#include "shell/content_policy.h"

#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

namespace quarvel::shell {
namespace {

void add_sources(std::string& directive, const std::string& name, const std::string& sources) {
  // The space is part of the comparison so that script-src does not match script-src-elem; a
  // directive with no sources is caught by the equality.
  if (directive.compare(0, name.size() + 1, name + " ") == 0 || directive == name) {
    directive += sources;
  }
}

}  // namespace

std::string page_content_policy(const std::string& base,
                                const std::vector<std::string>& script_hashes,
                                const std::string& style_nonce) {
  std::string scripts;
  for (const auto& hash : script_hashes) scripts += " 'sha256-" + hash + "'";
  std::string styles = style_nonce.empty() ? "" : " 'nonce-" + style_nonce + "'";

  std::string policy;
  std::istringstream directives(base);
  std::string directive;
  while (std::getline(directives, directive, ';')) {
    size_t start = directive.find_first_not_of(' ');
    // Skips blank pieces, such as the one after a trailing semicolon.
    if (start == std::string::npos) continue;
    directive.erase(0, start);
    add_sources(directive, "script-src", scripts);
    add_sources(directive, "style-src", styles);
    if (!policy.empty()) policy += "; ";
    policy += directive;
  }
  return policy;
}

bool page_admitted(const AccessRule& rule, const std::string& window, const PageOrigin& page,
                   bool remote_trusted) {
  // Only the scheme counts for own pages: host, window and trust play no part.
  if (page.scheme == rule.own_scheme) return true;
  return remote_trusted && page == rule.remote && window == rule.remote_window;
}

bool request_admitted(const AccessRule& rule, const std::string& window,
                      const std::optional<PageOrigin>& page,
                      const std::optional<PageOrigin>& claimed, bool claim_required,
                      bool remote_trusted) {
  if (!page || !page_admitted(rule, window, *page, remote_trusted)) return false;
  // A missing claim passes only where the caller allows it; a claim that is present must always
  // equal the page's origin.
  if (!claimed) return !claim_required;
  return *claimed == *page;
}

Navigation navigation_decision(const AccessRule& rule, const std::string& open_pattern,
                               const NavigationRequest& request, bool remote_trusted) {
  bool allowed = request.stage != NavigationStage::NewWindow && request.target &&
                 page_admitted(rule, request.window, *request.target, remote_trusted);
  if (allowed) return Navigation::Allow;
  bool before_start = request.stage == NavigationStage::NewWindow || request.stage == NavigationStage::Action;
  if (request.user_click && before_start && open_allowed(open_pattern, request.url)) {
    return Navigation::OpenOutside;
  }
  // Before the response, a navigation may still be a frame's, which keeps
  // what its page allows: the top frame is judged on its response.
  return request.stage == NavigationStage::Action ? Navigation::Allow : Navigation::Refuse;
}

bool open_allowed(const std::string& pattern, const std::string& text) {
  // libstdc++'s matcher recurses once per character: a long text would
  // overflow the stack.
  if (text.size() > kMaxOpenText) return false;
  static std::mutex mutex;
  static std::map<std::string, std::regex> compiled;
  const std::regex* regex = nullptr;
  {
    std::lock_guard lock(mutex);
    auto found = compiled.find(pattern);
    if (found == compiled.end()) {
      try {
        // A pattern that fails to compile throws before anything is inserted, so it is never
        // cached and is tried again on the next call.
        found = compiled.emplace(pattern, std::regex(pattern, std::regex::ECMAScript)).first;
      } catch (const std::regex_error&) {
        return false;
      }
    }
    // The pointer stays valid after the lock is released: map entries do not move on insertion and
    // none is erased. Matching therefore runs outside the lock.
    regex = &found->second;
  }
  try {
    // The flag ties the match to the first character even if the pattern has no caret; text after
    // the match is not examined.
    return std::regex_search(text, *regex, std::regex_constants::match_continuous);
  } catch (const std::regex_error&) {
    return false;
  }
}

std::string closed_port_pattern(int port) {
  // The engine's canonical URL of these schemes always has a path after
  // its authority; anchoring the port to that "/" (blocker patterns have no
  // alternatives) leaves out a user name or an IPv6 address that merely end
  // in the same digits.
  return "^[a-z]+://[^/?#]*:" + std::to_string(port) + "/";
}

std::string closed_port_rules(int port) {
  nlohmann::json rule = {{"trigger", {{"url-filter", closed_port_pattern(port)}}}, {"action", {{"type", "block"}}}};
  return nlohmann::json::array({rule}).dump();
}

}  // namespace quarvel::shell
