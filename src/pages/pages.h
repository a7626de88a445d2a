#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace quarvel::pages {

// The pages compiled into the shell ("/index.html", "/splash.html").
std::vector<shell::EmbeddedPage> embedded_pages();

// What the build read from a page's source, for drawing the page natively
// before it has painted: the custom properties of its `:root` rule, and the
// text of each element that holds only text, by class.
struct PageFacts {
  std::map<std::string, std::string> properties;  // "--logo-size" -> "56px"
  std::map<std::string, std::string> texts;       // "version" -> "Version 1.0.5"
};
// Empty for a key that names no page.
PageFacts page_facts(std::string_view key);

// The product icon, 256 x 198 RGBA.
shell::Icon product_icon();

}  // namespace quarvel::pages
