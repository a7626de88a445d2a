/*
 * Checks the text an edit item is labelled with and the key events its shortcut stands for.
 */
#include "shell/menu.h"

#include <gtest/gtest.h>

namespace quarvel::shell {
namespace {

TEST(EditItems, TheAccessLetterIsMarkedTheSystemsWay) {
  EXPECT_EQ(edit_label(EditAction::Cut, '_'), "_Cut");
  EXPECT_EQ(edit_label(EditAction::SelectAll, '&'), "&Select all");
}

// The page sees the keystroke itself: Control held around the letter.
TEST(EditItems, TheShortcutGoesAsTheKeyboardSendsIt) {
  auto strokes = edit_keystrokes(EditAction::Paste);
  ASSERT_EQ(strokes.size(), 4u);
  // Key 0 is Control itself: its press comes with `control` still false, its release with it still
  // true, as it was held until then.
  const KeyStroke expected[] = {{true, 0, false}, {true, 'v', true}, {false, 'v', true}, {false, 0, true}};
  for (size_t i = 0; i < strokes.size(); ++i) {
    EXPECT_EQ(strokes[i].press, expected[i].press) << i;
    EXPECT_EQ(strokes[i].key, expected[i].key) << i;
    EXPECT_EQ(strokes[i].control, expected[i].control) << i;
  }
}

}  // namespace
}  // namespace quarvel::shell
