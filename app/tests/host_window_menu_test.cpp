// The window's side as the hosts reach it: the menu as built, what its items record, and the
// paths handed to the page.
#include <mutex>
#include <string>
#include <vector>

#include "app/library/opened_files.hpp"
#include "app/tests/fixture.hpp"
#include "app/usage/sharing.hpp"
#include "app/usage/usage.hpp"
#include "app/window/menu.hpp"
#include "app/window/window.hpp"

namespace quav::app {
namespace {

using testing::put;
using testing::show;
using testing::TempDir;
using testing::TestApp;

// One line per entry: "id|text|shortcut|on" for items, the kind for predefined ones, "-" between groups.
std::string render(const std::vector<shell::Submenu>& menus) {
  // Indexed by the numeric value of the predefined kind, so the order here must follow that enum,
  // and a kind added to it needs its name added here.
  static const char* names[] = {"About", "Quit", "Undo", "Redo", "Cut", "Copy", "Paste", "SelectAll"};
  std::string out;
  for (const auto& m : menus) {
    out += "[" + m.title + (m.help_menu ? " help" : "") + "]\n";
    for (const auto& e : m.entries) {
      switch (e.kind) {
        case shell::MenuEntry::Kind::Separator: out += "-\n"; break;
        case shell::MenuEntry::Kind::Predefined:
          // The text is added only when the entry carries one: "Quit" stands alone, while About
          // with the text "About Quavelin" becomes "About About Quavelin".
          out += std::string(names[static_cast<int>(e.predefined)]) + (e.text.empty() ? "" : " " + e.text) + "\n";
          break;
        case shell::MenuEntry::Kind::Item:
          // An item without a shortcut leaves its field empty but keeps both bars, as in
          // "menu-import-tab-folder|Import Tab Folder…||on".
          out += e.id + "|" + e.text + "|" + e.accelerator.value_or("") + "|" + (e.enabled ? "on" : "off") + "\n";
          break;
      }
    }
  }
  return out;
}

// One text is compared for the whole tree, so a change of order, wording, shortcut or starting
// state shows up. The three zoom items start switched off.
TEST(MenuTree, HoldsTheFourMenusInOrderWithOneSeparatorBetweenGroups) {
  EXPECT_EQ(render(menu_tree("Quavelin", "0.9.0")),
            "[File]\n"
            "menu-new-exercise|New Exercise…|CmdOrCtrl+N|on\n"
            "menu-new-routine|New Routine…|CmdOrCtrl+Shift+N|on\n"
            "menu-import-tabs|Import Tabs…|CmdOrCtrl+O|on\n"
            "menu-import-exercises|Import Exercises…|CmdOrCtrl+Shift+O|on\n"
            "menu-import-tab-folder|Import Tab Folder…||on\n"
            "menu-import-exercise-folder|Import Exercise Folder…||on\n"
            "-\n"
            "settings|Settings…|CmdOrCtrl+,|on\n"
            "Quit\n"
            "[Edit]\n"
            "Undo\nRedo\n-\nCut\nCopy\nPaste\nSelectAll\n"
            "[View]\n"
            "toggle-sidebar|Collapse Sidebar|Ctrl+Alt+S|on\n"
            "-\n"
            "zoom-reset|Actual Size|CmdOrCtrl+0|off\n"
            "zoom-in|Zoom In|CmdOrCtrl+=|off\n"
            "zoom-out|Zoom Out|CmdOrCtrl+-|off\n"
            "-\n"
            "full-screen|Full Screen|F11|on\n"
            "[Help help]\n"
            "menu-whats-new|What's New…||on\n"
            "menu-report-problem|Report a Problem…||on\n"
            "menu-request-feature|Request a Feature…||on\n"
            "-\n"
            "menu-check-for-updates|Check for Updates…||on\n"
            "About About Quavelin\n");
  // The rendered text leaves out the data behind the About entry, so it is checked on a tree of
  // its own, kept in a variable because the reference below points into it.
  const auto menus = menu_tree("Quavelin", "0.9.0");
  const auto& about = menus.back().entries.back();
  ASSERT_TRUE(about.about.has_value());
  EXPECT_EQ(about.about->name, "Quavelin");
  EXPECT_EQ(about.about->version, "0.9.0");
  EXPECT_TRUE(about.about->authors.empty());
  EXPECT_TRUE(about.about->copyright.empty());
}

TEST(MenuUsage, EachItemRecordsItsControlByMenuOrNothing) {
  TempDir dir;
  // The sharing choice is written before the app is built and set up, so that setup finds usage
  // statistics already agreed to.
  put(dir.path() / "config" / "sharing.json",
      R"({"asked":true,"usageStatistics":true,"id":"0123456789abcdef0123456789abcdef"})");
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  std::mutex mu;
  std::vector<std::string> seen;
  *t.app->state<Usage>()->sender.lock() = [&](UsageMessage m) {
    std::lock_guard l(mu);
    // A usage message can hold other kinds than an event; those are let through without being
    // noted, so they can't upset the comparison of what a menu choice recorded.
    if (auto* e = std::get_if<UsageEvent>(&m)) seen.push_back(e->name + " " + dump_json(e->props));
    return true;
  };
  struct Case {
    const char* id;
    const char* recorded;  // nullptr: nothing
  } cases[] = {
      {"menu-new-exercise", R"(used {"control":"exercise.new","by":"menu"})"},
      {"menu-new-routine", R"(used {"control":"routine.new","by":"menu"})"},
      {"menu-import-tabs", R"(used {"control":"tabs.import","by":"menu"})"},
      {"menu-import-exercises", R"(used {"control":"exercises.import","by":"menu"})"},
      {"menu-import-tab-folder", R"(used {"control":"tabs.import-folder","by":"menu"})"},
      {"menu-import-exercise-folder", R"(used {"control":"exercises.import-folder","by":"menu"})"},
      {"settings", R"(used {"control":"settings.open","by":"menu"})"},
      {"toggle-sidebar", R"(used {"control":"sidebar.toggle","by":"menu"})"},
      {"zoom-reset", R"(used {"control":"tabs.zoom","by":"menu","option":"reset"})"},
      {"zoom-in", R"(used {"control":"tabs.zoom","by":"menu","option":"in"})"},
      {"zoom-out", R"(used {"control":"tabs.zoom","by":"menu","option":"out"})"},
      {"menu-whats-new", R"(used {"control":"updates.whats-new.open","by":"menu"})"},
      {"menu-check-for-updates", R"(used {"control":"updates.check","by":"menu"})"},
      {"full-screen", nullptr},
      {"menu-report-problem", nullptr},
      {"menu-request-feature", nullptr},
      {"Settings", nullptr},  // ids match exactly
      {"quit", nullptr},
  };
  for (const auto& c : cases) {
    {
      // The lock is held only for the clearing. The sender takes the same non-recursive mutex, so
      // holding it across the menu choice could block the recording for good.
      std::lock_guard l(mu);
      seen.clear();
    }
    t.host.choose_menu(c.id);
    std::lock_guard l(mu);
    if (c.recorded) {
      // The whole list is compared, so a choice that recorded its control twice would fail as well
      // as one that recorded the wrong control.
      EXPECT_EQ(seen, std::vector<std::string>{c.recorded}) << c.id;
    } else {
      EXPECT_TRUE(seen.empty()) << c.id << ": " << (seen.empty() ? "" : seen.front());
    }
  }
}

TEST(MenuEvents, ItemsSendTheirEventsEvenWithoutTheWindow) {
  TempDir dir;
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  t.host.close_window("main");
  // Drops whatever setup and the closing of the window emitted, leaving only the events of the
  // four choices below.
  t.host.clear_emitted();
  t.host.choose_menu("menu-import-tabs");
  t.host.choose_menu("menu-report-problem");
  t.host.choose_menu("zoom-out");
  t.host.choose_menu("full-screen");  // no window: nothing to do
  std::vector<std::string> events;
  for (const auto& e : t.host.emitted()) events.push_back(e.event + " " + e.payload.dump());
  // The zoom items share one event and differ in its payload, so "zoom-out" arrives as menu-zoom
  // with "out"; the others carry null.
  EXPECT_EQ(events,
            (std::vector<std::string>{"menu-import-tabs null", "menu-report-problem null", "menu-zoom \"out\""}));
}

// Each broken piece gives one replacement character, where a piece is the longest run that could
// still have begun a valid character. The cut-off e2 82 is such a run and gives one; in ed a0 80
// the second byte already can't follow the first, so each of the three bytes gives its own.
TEST(OpenedFilesText, PathsThatAreNoUtf8ReachThePageWithReplacementCharacters) {
  struct Case {
    const char* argument;
    const char* answered;  // nullptr: no tab file, not handed over
  } cases[] = {
      {"plain.gp5", "plain.gp5"},
      {"Grüße.gp", "Grüße.gp"},
      {"bad\xff.gp5", "bad\xEF\xBF\xBD.gp5"},
      {"latin1-\xe9t\xe9.gp4", "latin1-\xEF\xBF\xBDt\xEF\xBF\xBD.gp4"},
      {"cut-\xe2\x82.gp3", "cut-\xEF\xBF\xBD.gp3"},
      {"cut-at-end.gp5\xe2\x82", nullptr},
      {"overlong-\xc0\xaf.gpx", "overlong-\xEF\xBF\xBD\xEF\xBF\xBD.gpx"},
      {"surrogate-\xed\xa0\x80.gp", "surrogate-\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.gp"},
      {"beyond-\xf4\x90\x80\x80.gp", "beyond-\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.gp"},
      {"emoji-\xf0\x9f\x8e\xb8.gp", "emoji-\xf0\x9f\x8e\xb8.gp"},
  };
  // The first argument is the program's own name, as on a real command line, and is not expected
  // back.
  std::vector<std::string> arguments{"quavelin"};
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  for (const auto& c : cases) {
    arguments.push_back(std::string("/tabs/") + c.argument);
    // Ten paths go in and nine are expected. In "cut-at-end.gp5" the stray bytes follow the
    // extension, so it is no longer one of a tab file.
    if (c.answered) expected.push_back(std::string("/tabs/") + c.answered);
  }
  TempDir dir;
  TestApp t(dir.path(), {.arguments = arguments});
  ASSERT_TRUE(t.setup());
  auto answer = t.call("library_take_opened_files");
  // The kind is asserted first, as the JSON of the answer means something only for a JSON answer.
  ASSERT_EQ(answer.kind, shell::Answer::Kind::Json) << show(answer);
  EXPECT_EQ(answer.json, expected);
  // Taking the files empties the list, so a second call hands none of them over again.
  EXPECT_EQ(show(t.call("library_take_opened_files")), "[]");
}

}  // namespace
}  // namespace quav::app
