/*
 * Checks the bars that build_menu returns and the label tables behind them against literal French
 * and English texts. Most tests build a bar for one language and compare whole entries, while
 * small helpers list the titles, strip the texts or look up an item by id at any depth. PrintTo
 * sits in the namespace of MenuEntry because GoogleTest finds it by argument-dependent lookup. The
 * last test passes its own rows, so missing texts can be tried without touching the real
 * catalogue.
 */
#include "menu/build.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <set>
#include <vector>

namespace quarvel::shell {

// Readable failures: an entry as one line, its submenu in brackets.
void PrintTo(const MenuEntry& entry, std::ostream* out) {
  // Indexed by the numeric value of the kind, so the names must keep the order of the enumerators,
  // and a new kind needs a name here.
  static constexpr const char* kKinds[] = {"item", "separator", "edit", "submenu"};
  *out << kKinds[static_cast<int>(entry.kind)];
  if (!entry.id.empty()) *out << " " << entry.id;
  if (!entry.text.empty()) *out << " \"" << entry.text << "\"";
  if (entry.kind == MenuEntry::Kind::Edit) *out << " " << static_cast<int>(entry.edit);
  if (!entry.entries.empty()) {
    *out << " [";
    for (const auto& nested : entry.entries) {
      PrintTo(nested, out);
      *out << "; ";
    }
    *out << "]";
  }
}

}  // namespace quarvel::shell

namespace quarvel::menu {
namespace {

using shell::EditAction;
using shell::MenuEntry;
using Kind = MenuEntry::Kind;

// Top-level texts in bar order, so a comparison with a literal list also checks the order and
// number of menus.
std::vector<std::string> titles(const shell::Menu& bar) {
  std::vector<std::string> out;
  for (const auto& menu : bar) out.push_back(menu.text);
  return out;
}

// The bar with every text blanked: what must not depend on the language.
shell::Menu without_texts(shell::Menu bar) {
  for (auto& entry : bar) {
    entry.text.clear();
    // The stripped list is assigned back, so nested entries lose their texts too; an empty list
    // ends the recursion.
    entry.entries = without_texts(std::move(entry.entries));
  }
  return bar;
}

// Depth-first search for the first match, or null. The pointer leads into the caller's entries and
// is valid only while they live. Other kinds of entry never match, even with an equal id, but
// their nested entries are still searched.
const MenuEntry* find_item(const std::vector<MenuEntry>& entries, const std::string& id) {
  for (const auto& entry : entries) {
    if (entry.kind == Kind::Item && entry.id == id) return &entry;
    if (const MenuEntry* found = find_item(entry.entries, id)) return found;
  }
  return nullptr;
}

// A missing item yields a marker text instead of a null dereference, so the failed comparison
// names the id.
std::string text_of(const shell::Menu& bar, const std::string& id) {
  const MenuEntry* item = find_item(bar, id);
  return item ? item->text : "<no item " + id + ">";
}

TEST(BuildMenu, EnglishOnlyForExactlyEn) {
  const std::vector<std::string> english = {"File",     "Tessel",    "Edit",      "View",     "Analysis",
                                            "Tools",    "Plugins",   "Data",      "Standards", "Elements",
                                            "CRM",      "User",      "Window",    "Help"};
  const std::vector<std::string> french = {"Fichier",   "Tessel",   "Édition",  "Affichage", "Analyse",
                                           "Outils",    "Plugins",  "Données",  "Standards", "Éléments",
                                           "CRM",       "Utilisateur", "Fenêtre", "Aide"};
  EXPECT_EQ(titles(build_menu("en")), english);
  // titles() sees the top level alone; this entry shows that nested texts follow the language too.
  EXPECT_EQ(build_menu("en").back().entries.back().text, "License");
  // Near misses of "en": other case, region suffixes, added spaces, a prefix. The explicit length
  // 3 keeps the trailing NUL in the string, so a comparison that stops at the NUL would be caught.
  for (const std::string& code : std::vector<std::string>{"fr", "", "EN", "En", "en-US", "en-GB", "en_US", "de", " en", "en ",
                           std::string("en\0", 3), std::string("e")}) {
    SCOPED_TRACE("language \"" + code + "\"");
    shell::Menu bar = build_menu(code);
    EXPECT_EQ(titles(bar), french);
    EXPECT_EQ(bar.back().entries.back().text, "Licence d'utilisation");
  }
}

TEST(BuildMenu, IdentifiersAndLayoutAreTheSameInBothLanguages) {
  EXPECT_EQ(build_menu("fr"), build_menu("fr"));
  EXPECT_EQ(without_texts(build_menu("fr")), without_texts(build_menu("en")));
  // Without this, the blanked comparison above would also pass if the language were ignored.
  EXPECT_NE(build_menu("fr"), build_menu("en"));
}

TEST(BuildMenu, EditMenuHoldsThePredefinedItemsBetweenItsSeparators) {
  const shell::Menu bar = build_menu("fr");
  const MenuEntry& edit = bar[2];
  EXPECT_EQ(edit.text, "Édition");
  // Cut, copy, paste and select all are described by their action alone; undo, redo and
  // preferences are ordinary items with an id and a text.
  const std::vector<MenuEntry> expected = {
      MenuEntry::item("undo", "Annuler"),          MenuEntry::item("redo", "Rétablir"),
      MenuEntry::separator(),                      MenuEntry::edit_item(EditAction::Cut),
      MenuEntry::edit_item(EditAction::Copy),      MenuEntry::edit_item(EditAction::Paste),
      MenuEntry::edit_item(EditAction::SelectAll), MenuEntry::separator(),
      MenuEntry::item("preferences", "Préférences..."),
  };
  EXPECT_EQ(edit.entries, expected);
}

TEST(BuildMenu, ImportSubmenuSitsInFileWithItsKeyedLabels) {
  const shell::Menu bar = build_menu("en");
  const MenuEntry& file = bar[0];
  // Ends the test on a different length, since indexes 9 and 10 are read below and a shorter menu
  // may not have them.
  ASSERT_EQ(file.entries.size(), 14u);
  const MenuEntry& import = file.entries[9];
  ASSERT_EQ(import.kind, Kind::Submenu);
  EXPECT_EQ(import.text, "Import data");
  const std::vector<MenuEntry> expected = {
      MenuEntry::item("import_csv", "From CSV"),
      MenuEntry::item("import_excel", "From Excel"),
      MenuEntry::item("import_instrument", "From instrument"),
      MenuEntry::item("import_database", "From database"),
  };
  EXPECT_EQ(import.entries, expected);
  EXPECT_EQ(file.entries[10], MenuEntry::item("export", "Export results..."));
  EXPECT_EQ(file.entries.back(), MenuEntry::item("quit", "Quit"));
}

TEST(BuildMenu, LabelsThatLookAlikeOrDifferOnlyByLanguage) {
  const shell::Menu fr = build_menu("fr");
  const shell::Menu en = build_menu("en");
  struct Case {
    const char* id;
    const char* fr;
    const char* en;
  };
  // Two items read "Save as..." in English, so only the French column can reveal that their texts
  // were swapped.
  const Case cases[] = {
      {"save_as", "Enregistrer sous...", "Save as..."},
      {"save_workflow_as", "Sauvegarder sous...", "Save as..."},
      {"maximize", "Zoom", "Zoom"},
      {"minimize", "Minimiser", "Minimize"},
      {"tessel", "Quarvel Tessel", "Quarvel Tessel"},
      {"logs_audit", "Logs & Audit", "Logs & Audit"},
      {"about", "À propos d'Quarvel", "About Quarvel"},
      {"search_samples", "Recherche d'échantillons", "Search samples"},
      {"template_geographic", "Traçabilité géographique", "Geographic traceability"},
      {"security", "Sécurité", "Security"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(fr, c.id), c.fr);
    EXPECT_EQ(text_of(en, c.id), c.en);
  }
  // Label keys that are not identifiers produce no item of their own.
  for (const char* key : {"export_results", "quarvel_tessel", "from_csv", "import_data"}) {
    EXPECT_EQ(find_item(fr, key), nullptr) << key;
  }
}

TEST(MenuLabels, HoldEveryKeyAndFallBackToTheKey) {
  std::set<std::string_view> keys;
  for (const auto& row : catalogue()) {
    if (row.kind == RowKind::Menu || row.kind == RowKind::Submenu || row.kind == RowKind::Item) {
      keys.insert(row.label_key());
    }
  }
  for (const char* language : {"fr", "en"}) {
    LabelTable labels = menu_labels(language);
    // Equal sizes, together with the presence of each catalogue key below, mean that the table
    // holds no extra keys.
    EXPECT_EQ(labels.size(), keys.size()) << language;
    for (std::string_view key : keys) EXPECT_TRUE(labels.contains(std::string(key))) << language << ": " << key;
    EXPECT_EQ(menu_label(labels, "no_such_key"), "no_such_key");
    EXPECT_EQ(menu_label(labels, ""), "");
  }
  // export_results is the label key of the item whose id is export: labels are looked up by key,
  // not by id.
  EXPECT_EQ(menu_label(menu_labels("fr"), "export_results"), "Exporter résultats...");
  EXPECT_EQ(menu_label(menu_labels("en"), "menu_window"), "Window");
}

TEST(BuildMenu, AKeyWithoutTextShowsTheKey) {
  // A catalogue in which an entry was added without its texts.
  constexpr std::array rows = {
      CatalogueRow{RowKind::Menu, {}, "menu_x", "Menu X", "X menu"},
      CatalogueRow{RowKind::Item, "plain", {}, "Simple", "Plain"},
      CatalogueRow{RowKind::Item, "new_item", {}, {}, {}},
      CatalogueRow{RowKind::Submenu, {}, "untitled_sub", {}, "Sub"},
      CatalogueRow{RowKind::Item, "keyed", "keyed_text", "Avec clé", {}},
      CatalogueRow{RowKind::EndSubmenu, {}, {}, {}, {}},
  };
  // untitled_sub has no French text, so its key becomes the title. new_item has no key either, so
  // its id serves as the label key and is shown.
  const shell::Menu expected_fr = {MenuEntry::submenu(
      "Menu X", {MenuEntry::item("plain", "Simple"), MenuEntry::item("new_item", "new_item"),
                 MenuEntry::submenu("untitled_sub", {MenuEntry::item("keyed", "Avec clé")})})};
  // keyed has no English text and shows its label key keyed_text, not its id and not the French
  // text: the fallback works for each language separately.
  const shell::Menu expected_en = {MenuEntry::submenu(
      "X menu", {MenuEntry::item("plain", "Plain"), MenuEntry::item("new_item", "new_item"),
                 MenuEntry::submenu("Sub", {MenuEntry::item("keyed", "keyed_text")})})};
  EXPECT_EQ(build_menu("fr", rows), expected_fr);
  EXPECT_EQ(build_menu("en", rows), expected_en);
}

}  // namespace
}  // namespace quarvel::menu
