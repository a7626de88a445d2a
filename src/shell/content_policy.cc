#include "shell/content_policy.h"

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

}  // namespace quarvel::shell
