#include "shell/content_policy.h"

#include <map>
#include <mutex>
#include <regex>
#include <sstream>

namespace quarvel::shell {
namespace {

void add_sources(std::string& directive, const std::string& name, const std::string& sources) {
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
    if (start == std::string::npos) continue;
    directive.erase(0, start);
    add_sources(directive, "script-src", scripts);
    add_sources(directive, "style-src", styles);
    if (!policy.empty()) policy += "; ";
    policy += directive;
  }
  return policy;
}

bool bridge_admits(const std::string& scheme, const std::string& host,
                   const std::string& window, const std::string& own_scheme,
                   const std::string& remote_host, const std::string& remote_window) {
  if (scheme == own_scheme) return true;
  return !host.empty() && host == remote_host && window == remote_window;
}

bool request_admitted(const AccessRule& rule, const std::string& window,
                      const std::optional<PageOrigin>& page,
                      const std::optional<PageOrigin>& claimed, bool same_origin) {
  auto admitted = [&](const PageOrigin& origin) {
    return bridge_admits(origin.scheme, origin.host, window, rule.own_scheme, rule.remote_host,
                         rule.remote_window);
  };
  if (!page || !admitted(*page)) return false;
  if (!claimed) return !same_origin;
  return same_origin ? *claimed == *page : admitted(*claimed);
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
        found = compiled.emplace(pattern, std::regex(pattern, std::regex::ECMAScript)).first;
      } catch (const std::regex_error&) {
        return false;
      }
    }
    regex = &found->second;
  }
  try {
    return std::regex_search(text, *regex, std::regex_constants::match_continuous);
  } catch (const std::regex_error&) {
    return false;
  }
}

}  // namespace quarvel::shell
