/*
 * Checks the rules that the menu table and the dispatch table must keep, so that a bad edit to
 * either fails here. item_ids collects the ids that label keys and dispatch rows are compared
 * with. menu_contents replays the flat table into one list of entry kinds for each menu, which the
 * separator test then reads. Both work on the rows themselves, without building a bar.
 */
#include "menu/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "menu/dispatch.h"

namespace quarvel::menu {
namespace {

// A set hides repeated ids, so uniqueness is checked separately on the rows.
std::set<std::string_view> item_ids() {
  std::set<std::string_view> ids;
  for (const auto& row : catalogue()) {
    if (row.kind == RowKind::Item) ids.insert(row.id);
  }
  return ids;
}

// The kinds of entries of every menu (top-level and nested), walked from the
// table itself.
std::vector<std::vector<RowKind>> menu_contents() {
  std::vector<std::vector<RowKind>> menus;
  // A stack of positions in menus, innermost last. Indexes stay valid when emplace_back moves the
  // lists, which pointers would not.
  std::vector<size_t> open;
  for (const auto& row : catalogue()) {
    switch (row.kind) {
      case RowKind::Menu:
        menus.emplace_back();
        // A Menu row closes the menu before it, so the stack is reset to the new one alone.
        open.assign(1, menus.size() - 1);
        break;
      case RowKind::Submenu:
        // Recorded in the parent before the new list is opened, so a submenu counts as an entry
        // between two separators. For example, Menu, Item, Submenu, Item, EndSubmenu, Separator
        // gives {Item, Submenu, Separator} and {Item}.
        menus[open.back()].push_back(row.kind);
        menus.emplace_back();
        open.push_back(menus.size() - 1);
        break;
      case RowKind::EndSubmenu:
        open.pop_back();
        break;
      default:
        menus[open.back()].push_back(row.kind);
    }
  }
  return menus;
}

TEST(Catalogue, OpensWithAMenuAndEveryEntryKindHasItsFields) {
  // front() below needs at least one row.
  ASSERT_FALSE(catalogue().empty());
  EXPECT_EQ(catalogue().front().kind, RowKind::Menu);
  for (const auto& row : catalogue()) {
    // Only items are chosen: only they carry an identifier.
    EXPECT_EQ(row.kind == RowKind::Item, !row.id.empty()) << row.key;
    bool titled = row.kind == RowKind::Menu || row.kind == RowKind::Submenu;
    EXPECT_TRUE(!titled || !row.key.empty()) << "a menu without its title key";
  }
}

TEST(Catalogue, SubmenusNestOneLevelInsideATopLevelMenu) {
  int depth = 0;
  for (const auto& row : catalogue()) {
    if (row.kind == RowKind::Menu) {
      EXPECT_EQ(depth, 0) << row.key << " opens inside a submenu";
    } else if (row.kind == RowKind::Submenu) {
      // A submenu opened inside another would bring the depth to 2.
      EXPECT_EQ(++depth, 1) << row.key;
    } else if (row.kind == RowKind::EndSubmenu) {
      // An EndSubmenu with nothing open would bring the depth to -1.
      EXPECT_EQ(--depth, 0);
    }
  }
  // A submenu left open in the last menu has no later Menu row to expose it.
  EXPECT_EQ(depth, 0);
}

TEST(Catalogue, ItemIdentifiersAreUniqueLowerCaseAsciiWords) {
  std::set<std::string_view> seen;
  for (const auto& row : catalogue()) {
    if (row.kind != RowKind::Item) continue;
    EXPECT_TRUE(seen.insert(row.id).second) << "duplicate " << row.id;
    // An empty id would pass the character loop with nothing checked.
    ASSERT_FALSE(row.id.empty());
    for (char c : row.id) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << row.id;
    }
  }
}

TEST(Catalogue, EveryLabelKeyIsUniqueWithBothTexts) {
  const auto ids = item_ids();
  std::set<std::string_view> keys;
  for (const auto& row : catalogue()) {
    if (row.kind != RowKind::Menu && row.kind != RowKind::Submenu && row.kind != RowKind::Item) {
      EXPECT_TRUE(row.key.empty() && row.fr.empty() && row.en.empty());
      continue;
    }
    std::string_view key = row.label_key();
    EXPECT_TRUE(keys.insert(key).second) << "key used twice: " << key;
    // A key may be an identifier only for that item's own text.
    if (key != row.id) {
      // An item without a key uses its id as its label key, so another row with that key would
      // compete for the same entry in the label table.
      EXPECT_FALSE(ids.contains(key)) << key << " is another item's identifier";
    }
    for (std::string_view text : {row.fr, row.en}) {
      EXPECT_FALSE(text.empty()) << key;
      EXPECT_TRUE(valid_utf8(text)) << key;
      EXPECT_EQ(text.find("\xE2\x80\xA6"), text.npos) << key << ": ellipsis character, not three dots";
      // Accents are precomposed: no combining marks (U+0300..U+036F).
      EXPECT_EQ(text.find('\xCC'), text.npos) << key;
      EXPECT_EQ(text.find_first_of("\t\n"), text.npos) << key;
      EXPECT_NE(text.front(), ' ') << key;
      EXPECT_NE(text.back(), ' ') << key;
    }
  }
}

TEST(Catalogue, NoMenuStartsOrEndsWithASeparatorOrHoldsTwoInARow) {
  const auto menus = menu_contents();
  auto opening = std::count_if(catalogue().begin(), catalogue().end(), [](const CatalogueRow& row) {
    return row.kind == RowKind::Menu || row.kind == RowKind::Submenu;
  });
  ASSERT_EQ(menus.size(), static_cast<size_t>(opening));
  for (size_t m = 0; m < menus.size(); ++m) {
    const auto& entries = menus[m];
    // front() and back() below need at least one entry.
    ASSERT_FALSE(entries.empty()) << "menu " << m;
    EXPECT_NE(entries.front(), RowKind::Separator) << "menu " << m;
    EXPECT_NE(entries.back(), RowKind::Separator) << "menu " << m;
    auto pair = std::adjacent_find(entries.begin(), entries.end(), [](RowKind a, RowKind b) {
      return a == RowKind::Separator && b == RowKind::Separator;
    });
    EXPECT_EQ(pair, entries.end()) << "menu " << m;
  }
}

// Every item can be chosen and does something; nothing is dispatched that
// no menu offers.
TEST(Catalogue, EveryItemHasOneDispatchRowAndEveryRowAnItem) {
  const auto ids = item_ids();
  std::set<std::string_view> dispatched;
  for (const auto& row : dispatch_table()) {
    EXPECT_TRUE(dispatched.insert(row.id).second) << "dispatched twice: " << row.id;
    EXPECT_TRUE(ids.contains(row.id)) << "no menu item: " << row.id;
  }
  // Together with the check above, this makes the two sets of ids equal.
  for (std::string_view id : ids) EXPECT_TRUE(dispatched.contains(id)) << "not dispatched: " << id;
}

}  // namespace
}  // namespace quarvel::menu
