/*
 * Checks how a menu identifier becomes a log line and one action on a window, against a fake shell
 * that records window calls as strings such as "main.minimize". The fixture hands recording hooks
 * to dispatch_menu_choice, so a choice leaves three traces to compare: log lines, exit requests
 * and window calls. The lookup alone, menu_action, is compared with the catalogue and with scripts
 * written out in full. The last two tests go through handle_menu_choice, which takes no hooks and
 * so writes to the real standard output and ends a real process.
 */
#include "menu/dispatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "menu/catalogue.h"
#include "shell/testing/fake_shell.h"

namespace quarvel::menu {
namespace {

using shell::testing::FakeShell;

// A shell with a main window, and hooks that record what the dispatcher
// logs and whether it asks to exit, each with the number of window calls made
// before it.
class Dispatch : public ::testing::Test {
 protected:
  // The call list is emptied last, so the counts that the hooks record start at 0 after the window
  // exists.
  void SetUp() override {
    shell::WindowDescription main;
    main.label = "main";
    auto made = shell_.create_window(main);
    ASSERT_TRUE(made);
    window_ = *made;
    shell_.clear_calls();
  }

  // The text is copied because a string_view need not outlive the call. The size of the call list
  // at that moment gives the order: 0 means that the window had not been touched yet.
  DispatchHooks hooks() {
    return {[this](std::string_view text) { logged_.push_back({std::string(text), shell_.calls().size()}); },
            [this](int status) { exits_.push_back({status, shell_.calls().size()}); }};
  }

  void choose(const std::string& id) { dispatch_menu_choice(*window_, id, hooks()); }

  // Declared before window_, so it is destroyed after it.
  FakeShell shell_;
  shell::WindowPtr window_;
  std::vector<std::pair<std::string, size_t>> logged_;
  std::vector<std::pair<int, size_t>> exits_;
};

TEST_F(Dispatch, UnknownIdentifiersDoNothing) {
  // Labels, page-like names and near misses of the real item "save": another case, a space, a
  // newline. The last has a length of 5 with its NUL, so a lookup that stopped at the NUL would
  // wrongly find "save".
  for (const std::string& id : std::vector<std::string>{"", "menu_file", "import_data", "export_results", "quarvel_tessel", "Save",
                         "save ", " save", "SAVE", "save\n", std::string("save\0", 5)}) {
    choose(id);
    EXPECT_FALSE(menu_action(id)) << id;
  }
  EXPECT_TRUE(logged_.empty());
  EXPECT_TRUE(exits_.empty());
  EXPECT_TRUE(shell_.calls().empty());
}

TEST_F(Dispatch, EveryItemLogsItsLineThenActsOnceOnTheWindow) {
  for (const auto& row : catalogue()) {
    if (row.kind != RowKind::Item) continue;
    const std::string id(row.id);
    SCOPED_TRACE(id);
    auto choice = menu_action(id);
    ASSERT_TRUE(choice);
    // One fixture serves the whole loop, so the traces of the previous item have to go before the
    // next choice.
    logged_.clear();
    exits_.clear();
    shell_.clear_calls();

    choose(id);

    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].first, choice->log);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(choice->log.rfind("Menu: ", 0), 0u);
    EXPECT_EQ(logged_[0].second, 0u) << "the line comes before the action";
    // Stays empty for Quit, which therefore must not call the window at all.
    std::vector<std::string> expected;
    switch (choice->action.kind) {
      case MenuAction::Kind::PageScript:
        EXPECT_FALSE(choice->action.script.empty());
        expected = {"main.eval " + choice->action.script};
        break;
      case MenuAction::Kind::Minimize:
        expected = {"main.minimize"};
        break;
      case MenuAction::Kind::Maximize:
        expected = {"main.maximize"};
        break;
      case MenuAction::Kind::Quit:
        ASSERT_EQ(exits_.size(), 1u);
        EXPECT_EQ(exits_[0].first, 0);
        break;
    }
    EXPECT_EQ(shell_.calls(), expected);
    if (choice->action.kind != MenuAction::Kind::Quit) {
      EXPECT_TRUE(exits_.empty());
    }
  }
}

TEST(MenuAction, ThreePatternsAndScriptsOfTheirOwn) {
  for (const auto& row : dispatch_table()) {
    switch (row.pattern) {
      case Pattern::Handler:
      case Pattern::UserHandler:
      case Pattern::StandardsHandler:
        // A page-side handler's name, which the pattern writes into its script.
        ASSERT_FALSE(row.arg.empty()) << row.id;
        // The name is written after a dot in the script, as in
        // "window.menuHandlers.usageLicense()", with no quoting, so only ASCII letters and digits
        // will do.
        for (char c : row.arg) {
          EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << row.id;
        }
        break;
      case Pattern::Script:
        EXPECT_FALSE(row.arg.empty()) << row.id;
        break;
      // The remaining patterns take nothing from the row, so an argument there would be silently
      // ignored.
      default:
        EXPECT_TRUE(row.arg.empty()) << row.id;
    }
  }

  using K = MenuAction::Kind;
  struct Case {
    const char* id;
    const char* log;
    MenuAction action;
  };
  // Full texts, so that a change in a pattern's wording shows here. The handler's name need not
  // resemble the identifier: "license" calls usageLicense.
  const Case cases[] = {
      {"open", "Menu: Ouvrir", {K::PageScript, "if (window.menuHandlers) window.menuHandlers.open()"}},
      {"license", "Menu: Licence d'utilisation",
       {K::PageScript, "if (window.menuHandlers) window.menuHandlers.usageLicense()"}},
      {"visualization_3d", "Menu: Visualisation 3D",
       {K::PageScript, "if (window.menuHandlers) window.menuHandlers.visualization3d()"}},
      {"clean_database", "Menu: Nettoyer BDD",
       {K::PageScript, "if (window.menuHandlers) window.menuHandlers.cleanDatabase()"}},
      {"logout", "Menu: Déconnexion",
       {K::PageScript, "if (window.userMenuHandlers?.logout) window.userMenuHandlers.logout();"}},
      {"add_standard", "Menu: Ajouter standard",
       {K::PageScript, "if (window.standardsMenuHandlers) window.standardsMenuHandlers.addStandard()"}},
      {"new_project", "Menu: Nouveau projet",
       {K::PageScript,
        "if (window.projectMenu) window.projectMenu.showNewProjectModal(); "
        "else if (window.menuHandlers) window.menuHandlers.newProject();"}},
      {"export_project", "Menu: Exporter projet (.qvp)",
       {K::PageScript,
        "if (window.projectMenu && window.projectMenu.hasProject) window.projectMenu.exportProject(); "
        "else showNotification('Aucun projet actif', 'warning');"}},
      {"tessel", "Menu: Quarvel Tessel", {K::PageScript, "window.location.href = '/advanced_analysis'"}},
      {"nav_back", "Menu: Navigation arrière", {K::PageScript, "window.history.back()"}},
      {"minimize", "Menu: Minimiser", {K::Minimize, ""}},
      {"maximize", "Menu: Maximiser", {K::Maximize, ""}},
      {"quit", "Menu: Quitter", {K::Quit, ""}},
  };
  for (const auto& c : cases) {
    auto choice = menu_action(c.id);
    ASSERT_TRUE(choice) << c.id;
    EXPECT_EQ(choice->log, c.log);
    EXPECT_EQ(choice->action, c.action) << c.id << ": " << choice->action.script;
  }
}

// Maximizing is no toggle: the second choice sends the same call again, and the window stays as it
// was.
TEST_F(Dispatch, MaximizeAgainKeepsTheWindowMaximized) {
  choose("maximize");
  choose("maximize");
  EXPECT_TRUE(shell_.fake_window("main")->maximized());
  EXPECT_EQ(shell_.calls(), (std::vector<std::string>{"main.maximize", "main.maximize"}));
}

TEST_F(Dispatch, AWindowThatIsGoneStillGetsTheLogLineAndNothingFails) {
  window_->close();
  // Emptied after closing, so that the 3 calls counted below come from the 3 choices alone.
  shell_.clear_calls();
  for (const char* id : {"save", "minimize", "maximize"}) choose(id);
  EXPECT_EQ(logged_.size(), 3u);
  EXPECT_EQ(shell_.calls().size(), 3u);
}

TEST_F(Dispatch, ActsOnTheWindowPassedInWhateverItsLabel) {
  shell::WindowDescription other;
  other.label = "splashscreen";
  auto made = shell_.create_window(other);
  ASSERT_TRUE(made);
  shell_.clear_calls();
  dispatch_menu_choice(**made, "zoom_in", hooks());
  EXPECT_EQ(shell_.calls(),
            std::vector<std::string>{"splashscreen.eval if (window.menuHandlers) window.menuHandlers.zoomIn()"});
}

TEST_F(Dispatch, TheRealLogWritesWholeLinesToStandardOutput) {
  ::testing::internal::CaptureStdout();
  // Two known items and an unknown one: the output holds exactly two lines, each ended by a
  // newline, and nothing for the third.
  handle_menu_choice(*window_, "save");
  handle_menu_choice(*window_, "template_geographic");
  handle_menu_choice(*window_, "not_an_item");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Menu: Sauvegarder\nMenu: Template - Traçabilité géographique\n");
}

TEST_F(Dispatch, QuitEndsTheProcessWithStatusZeroKeepingItsLogLine) {
  const std::string path = ::testing::TempDir() + "quarvel-menu-quit.txt";
  // A file left by an earlier run must not pass for this run's output.
  std::remove(path.c_str());
  // The statement runs in a child process, whose standard output goes to a file that the parent
  // can read afterwards. Output to a file is normally held in a buffer, so the line is there only
  // if it is flushed before the process ends. If the choice returned, abort would end the child by
  // a signal and the status check would fail.
  EXPECT_EXIT(
      {
        if (!std::freopen(path.c_str(), "w", stdout)) std::abort();
        handle_menu_choice(*window_, "quit");
        std::fputs("still running\n", stderr);
        std::abort();
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "Menu: Quitter\n");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace quarvel::menu
