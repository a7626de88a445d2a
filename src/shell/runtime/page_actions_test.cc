// The rules of what a user can do to the interface's page: which chord
// does what, the zoom's steps and its wheel, the context menu's items, and
// the powerful features denied.

#include "shell/runtime/page_actions.h"

#include <gtest/gtest.h>

namespace quarvel::shell::runtime {
namespace {

using A = PageAction;

// Builds a keydown from a key, its place and a string of modifier letters: c for Ctrl, s for
// Shift, a for Alt, m for Meta. "cs" holds Ctrl and Shift, and the empty default holds none.
KeyChord chord(std::string key, std::string code, std::string_view modifiers = "") {
  KeyChord c{std::move(key), std::move(code)};
  c.ctrl = modifiers.find('c') != std::string_view::npos;
  c.shift = modifiers.find('s') != std::string_view::npos;
  c.alt = modifiers.find('a') != std::string_view::npos;
  c.meta = modifiers.find('m') != std::string_view::npos;
  return c;
}

// Pairs chords that act with near misses that must not, mostly the same key with a modifier
// missing or added. Rows where key and code disagree, such as "-" on Digit6, show that an ASCII
// key wins over its place.
TEST(Shortcut, EachChordAndWhatItIsNot) {
  struct Case {
    KeyChord chord;
    std::optional<A> action;
  } cases[] = {
      {chord("F5", "F5"), A::Reload},
      {chord("F5", "F5", "s"), A::ReloadBypassingCache},
      {chord("F5", "F5", "c"), A::ReloadBypassingCache},
      {chord("r", "KeyR", "c"), A::Reload},
      {chord("R", "KeyR", "cs"), A::ReloadBypassingCache},
      {chord("r", "KeyR"), std::nullopt},  // typed
      {chord("r", "KeyR", "ca"), std::nullopt},
      {chord("F5", "F5", "a"), std::nullopt},
      {chord("+", "Equal", "cs"), A::ZoomIn},
      {chord("=", "Equal", "c"), A::ZoomIn},
      {chord("+", "NumpadAdd", "c"), A::ZoomIn},
      {chord("-", "Minus", "c"), A::ZoomOut},
      {chord("-", "NumpadSubtract", "c"), A::ZoomOut},
      {chord("-", "Digit6", "c"), A::ZoomOut},  // French layout
      {chord("_", "Minus", "cs"), std::nullopt},
      {chord("0", "Digit0", "c"), A::ZoomReset},
      {chord("0", "Numpad0", "c"), A::ZoomReset},
      {chord("\xC3\xA0", "Digit0", "c"), A::ZoomReset},  // "à": Ctrl+0 on a French keyboard
      {chord("0", "Digit0", "cs"), A::ZoomReset},        // Ctrl+Shift+à there
      {chord(")", "Digit0", "cs"), std::nullopt},        // Ctrl+Shift+0 on an English one
      {chord("+", "Equal", "s"), std::nullopt},
      {chord("f", "KeyF", "c"), A::Find},
      {chord("F", "KeyF", "cs"), std::nullopt},
      {chord("\xD0\xB0", "KeyF", "c"), A::Find},  // a Cyrillic layout's key where F is
      {chord("p", "KeyP", "c"), A::Print},
      {chord("p", "KeyP", "ca"), std::nullopt},
      {chord("ArrowLeft", "ArrowLeft", "a"), A::Back},
      {chord("ArrowRight", "ArrowRight", "a"), A::Forward},
      {chord("ArrowLeft", "ArrowLeft"), std::nullopt},
      {chord("ArrowLeft", "ArrowLeft", "as"), std::nullopt},
      {chord("ArrowLeft", "ArrowLeft", "ca"), std::nullopt},
      {chord("BrowserBack", "BrowserBack"), A::Back},
      {chord("BrowserForward", "BrowserForward"), A::Forward},
      {chord("a", "KeyA", "c"), std::nullopt},  // the edit keys are the page's
      {chord("c", "KeyC", "c"), std::nullopt},
      {chord("r", "KeyR", "cm"), std::nullopt},
      {chord("Control", "ControlLeft", "c"), std::nullopt},
  };
  for (const auto& c : cases) {
    // The trace names key and code but not the modifiers, so the three plain F5 rows with
    // different modifiers read alike when one fails.
    SCOPED_TRACE(c.chord.key + " " + c.chord.code);
    EXPECT_EQ(shortcut(c.chord), c.action);
  }
}

TEST(KeyReport, ReadOnlyWhenWhole) {
  auto read = read_key_report(R"({"key":"F5","code":"F5","ctrl":false,"shift":true,"alt":false,"meta":false})");
  // An assertion that ends the test, since the lines below read through the optional.
  ASSERT_TRUE(read);
  EXPECT_EQ(read->key, "F5");
  // Only Shift is true in the report, so a flag written into the wrong field would show here.
  EXPECT_TRUE(read->shift && !read->ctrl && !read->alt && !read->meta);
  // In turn: empty text, text that is no JSON, an array, a bare string, an object without
  // modifiers, a key that is a number and a modifier that is a string. One wrong field refuses the
  // whole report.
  for (std::string_view bad : {"", "not json", "[]", R"("F5")", R"({"key":"F5","code":"F5"})",
                               R"({"key":5,"code":"F5","ctrl":false,"shift":false,"alt":false,"meta":false})",
                               R"({"key":"F5","code":"F5","ctrl":"yes","shift":false,"alt":false,"meta":false})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_key_report(bad));
  }
}

// Covers starts on a factor, between two, outside the list and a hair off one. Seven steps down
// from 1 reach 0.25 exactly and nine up reach 5, so the rows with 20 and 30 steps show that the
// ends hold. The start just above 1.1 counts as 1.1 and goes on to 1.25.
TEST(Zoom, UsualStepsHeldAtTheEnds) {
  struct Case {
    double from;
    int steps;
    double to;
  } cases[] = {
      {1, 1, 1.1},     {1, 2, 1.25},  {1, -1, 0.9},   {1, -3, 0.75}, {0.75, -1, 2.0 / 3},
      {1, -7, 0.25},   {1, -20, 0.25}, {1, 9, 5},     {1, 30, 5},    {0.25, -1, 0.25},
      {5, 1, 5},       {1.05, 1, 1.1}, {1.05, -1, 1}, {7, -1, 5},    {0.1, 1, 0.25},
      {1.1000000001, 1, 1.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " by " + std::to_string(c.steps));
    EXPECT_DOUBLE_EQ(zoom_step(c.from, c.steps), c.to);
  }
}

// One wheel serves all the calls, so each result depends on what the earlier ones left pending;
// the order of the lines matters.
TEST(Zoom, WheelNotchesMakeWholeStepsUpForAWheelTurnedAway) {
  ZoomWheel wheel;
  EXPECT_EQ(wheel.turn(-1), 1);  // one notch up
  EXPECT_EQ(wheel.turn(1), -1);
  // A single large turn gives all its steps at once and leaves nothing pending for the small moves
  // that follow.
  EXPECT_EQ(wheel.turn(3), -3);
  // A touchpad's small moves add up, and a move back starts afresh.
  EXPECT_EQ(wheel.turn(0.4), 0);
  EXPECT_EQ(wheel.turn(0.4), 0);
  // The third move brings the sum to about 1.2: one step down is given and about 0.2 stays.
  EXPECT_EQ(wheel.turn(0.4), -1);
  // The 0.2 left from the other direction is dropped, so the sum is -0.6 and not -0.4.
  EXPECT_EQ(wheel.turn(-0.6), 0);
  EXPECT_EQ(wheel.turn(-0.6), 1);
  // No turn has no direction: it neither completes a step nor drops the -0.2 still pending.
  EXPECT_EQ(wheel.turn(0), 0);
}

// Runs three typical menus, without separators, against different facts. Facts given by position
// are back, forward, stop and reload, in that order; whatever a row leaves out is false, and an
// unnamed link is refused. Items of kind Other stay in each row, whatever the facts.
TEST(ContextMenu, ItemsThatWouldDoNothingGoAndOutsideLinksOpenOutside) {
  using I = MenuItem;
  using F = MenuFate;
  const std::vector<I> page = {I::Back, I::Forward, I::Stop, I::Reload};
  const std::vector<I> link = {I::OpenLink, I::OpenLinkInNewWindow, I::Download, I::Other};
  const std::vector<I> image = {I::OpenInNewWindow, I::Download, I::Other, I::Other};
  struct Case {
    const char* what;
    std::vector<I> items;
    MenuFacts facts;
    std::vector<F> fates;
  } cases[] = {
      {"first page", page, {false, false, false, true}, {F::Remove, F::Remove, F::Remove, F::Keep}},
      {"later page, loading", page, {true, false, true, true}, {F::Keep, F::Remove, F::Keep, F::Keep}},
      {"not the server's page", page, {}, {F::Remove, F::Remove, F::Remove, F::Remove}},
      {"link inside", link, {.download = true, .link = Navigation::Allow}, {F::Keep, F::Remove, F::Keep, F::Keep}},
      {"link outside", link, {.download = true, .link = Navigation::OpenOutside},
       {F::OpenOutside, F::OpenOutside, F::Keep, F::Keep}},
      {"link nowhere", link, {.link = Navigation::Refuse}, {F::Remove, F::Remove, F::Remove, F::Keep}},
      {"image", image, {.download = true}, {F::Remove, F::Keep, F::Keep, F::Keep}},
      {"image, no download kept", image, {}, {F::Remove, F::Remove, F::Keep, F::Keep}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(context_menu_fates(c.items, c.facts), c.fates);
  }
}

// Uses one list with separators at both ends, in a run and around an item that goes, so that each
// reason for dropping a separator occurs.
TEST(ContextMenu, SeparatorsOnlyBetweenKeptItems) {
  using I = MenuItem;
  using F = MenuFate;
  // A link in a selection: open items, a separator, copying, separators
  // around the download items.
  std::vector<I> items = {I::Separator, I::OpenLink, I::Separator, I::Separator, I::Other,
                          I::Separator, I::Download, I::Separator, I::Other, I::Separator};
  // Download is not allowed here, so the separators on either side of it become neighbours: the
  // one before it stays, between the two Other items, and the one after it goes.
  EXPECT_EQ(context_menu_fates(items, {.link = Navigation::Allow}),
            (std::vector<F>{F::Remove, F::Keep, F::Keep, F::Remove, F::Keep, F::Keep, F::Remove, F::Remove, F::Keep,
                            F::Remove}));
  // With the link refused, the first kept item is the first Other, so the three separators ahead
  // of it go too.
  EXPECT_EQ(context_menu_fates(items, {.link = Navigation::Refuse}),
            (std::vector<F>{F::Remove, F::Remove, F::Remove, F::Remove, F::Keep, F::Keep, F::Remove, F::Remove,
                            F::Keep, F::Remove}));
  // When no item is kept, no separator is left standing alone.
  EXPECT_EQ(context_menu_fates({I::Separator, I::Download, I::Separator}, {}),
            (std::vector<F>{F::Remove, F::Remove, F::Remove}));
  EXPECT_TRUE(context_menu_fates({}, {}).empty());
}

TEST(Permission, DeniedFeaturesByTheirQueryNames) {
  for (std::string_view name : {"notifications", "push", "geolocation", "camera", "microphone", "display-capture"}) {
    EXPECT_TRUE(permission_denied(name)) << name;
  }
  // Near misses: an empty name, another case, a singular, a feature not on the list and a trailing
  // space. Matching is exact, with no trimming.
  for (std::string_view name : {"", "Notifications", "notification", "screen-wake-lock", "camera "}) {
    EXPECT_FALSE(permission_denied(name)) << name;
  }
}

}  // namespace
}  // namespace quarvel::shell::runtime
