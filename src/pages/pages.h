#pragma once

#include <vector>

#include "shell/shell.h"

namespace quarvel::pages {

// The pages compiled into the shell ("/index.html", "/splash.html").
std::vector<shell::EmbeddedPage> embedded_pages();

// The product icon, 256 x 198 RGBA.
shell::Icon product_icon();

}  // namespace quarvel::pages
