#pragma once

#include <map>
#include <span>
#include <string>

#include "menu/catalogue.h"
#include "shell/menu.h"

namespace quarvel::menu {

// Label key -> text, for one language.
using LabelTable = std::map<std::string, std::string>;

// English for exactly "en"; every other code (case, region, unknown language,
// empty) gives French.
LabelTable menu_labels(const std::string& language);
LabelTable menu_labels(const std::string& language, std::span<const CatalogueRow> rows);

// The text stored under `key`, or the key itself when the table has none.
std::string menu_label(const LabelTable& labels, const std::string& key);

// The native menu bar in the given language.
shell::Menu build_menu(const std::string& language);
shell::Menu build_menu(const std::string& language, std::span<const CatalogueRow> rows);

}  // namespace quarvel::menu
