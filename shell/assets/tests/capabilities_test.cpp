/*
 * Pins which plugin commands a window may call and what the granted ones answer. The first tests
 * ask the capability table and the label matcher directly. The others go through PluginFixture,
 * which sends a call to PluginCommands, drains the FakeHost's task queue and returns the one
 * answer. State set up on the fake host, such as scripted dialog answers or a created window, is
 * what those answers are built from.
 */
#include <gtest/gtest.h>

#include "shell/assets/capabilities.hpp"
#include "shell/assets/plugins.hpp"
#include "shell/fake_host.hpp"

namespace quav::shell {
namespace {

TEST(Capabilities, GrantsExactlyTheCapabilityOfMain) {
  const Capabilities& caps = default_capabilities();
  // Catches a grant added or dropped under a key that the cases below do not name.
  EXPECT_EQ(caps.keys().size(), 95u);

  struct Case {
    const char* key;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:dialog|open", true},
      {"plugin:dialog|save", false},
      {"plugin:dialog|message", false},
      {"plugin:dialog|ask", false},
      {"plugin:dialog|confirm", false},
      {"plugin:log|log", true},
      {"plugin:app|version", true},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:window|is_fullscreen", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|set_fullscreen", false},
      {"plugin:window|set_size", false},
      {"plugin:webview|set_webview_zoom", false},
      {"plugin:updater|check", false},
      {"plugin:updater|download_and_install", false},
      {"plugin:window-state|save_window_state", false},
      {"plugin:window-state|restore_state", false},
      {"plugin:dialog|OPEN", false},  // exact match only
      {"plugin:dialog", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(caps.allows(c.key, {"main", true}), c.allowed) << c.key;
  }
  // A granted key is not enough: the window label must match, and the origin's second value must
  // be true.
  EXPECT_FALSE(caps.allows("plugin:dialog|open", {"other", true}));
  EXPECT_FALSE(caps.allows("plugin:app|version", {"main", false}));
  EXPECT_EQ(Capabilities::refusal("plugin:dialog|save"), "Command plugin:dialog|save not allowed by ACL");
}

// A "*" stands for any run of characters, the empty one included, so "*" matches "". The text
// after it must still match: "a*b" refuses "ac".
TEST(Capabilities, LabelPatterns) {
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_FALSE(label_matches("main", "main2"));
  EXPECT_TRUE(label_matches("m*", "main"));
  EXPECT_TRUE(label_matches("*", ""));
  EXPECT_FALSE(label_matches("a*b", "ac"));
}

// The order of the members matters. `context` is built from `assets`, and `plugins` keeps
// references to `host` and `context`, so it comes last and is destroyed first.
struct PluginFixture : ::testing::Test {
  AssetTable assets{{}};
  AppContext context = generate_context(assets);
  FakeHost host;
  PluginCommands plugins{host, context};

  // The reply captures the local promise by reference, so it has to be used before this returns.
  // Dialog answers arrive as posted tasks, hence the queue is drained before get(), which would
  // otherwise block.
  Answer call(std::string key, std::string json, CallOrigin origin = {}) {
    std::promise<Answer> p;
    auto f = p.get_future();
    plugins.call(key, CommandBody::json(json), Reply([&p](Answer a) { p.set_value(std::move(a)); }), origin);
    host.run_until_idle();
    return f.get();
  }
};

TEST_F(PluginFixture, RefusalsCarryTheText) {
  for (const char* key : {"plugin:dialog|save", "plugin:updater|check", "plugin:window|set_size"}) {
    Answer a = call(key, "{}");
    EXPECT_EQ(a.kind, Answer::Kind::Error);
    EXPECT_EQ(a.json, std::string("Command ") + key + " not allowed by ACL");
  }
  // The key is granted, but to another label, and the refusal reads the same.
  Answer other = call("plugin:app|version", "{}", {"settings", true});
  EXPECT_EQ(other.json, "Command plugin:app|version not allowed by ACL");
}

TEST_F(PluginFixture, AppAnswers) {
  EXPECT_EQ(call("plugin:app|version", "{}").json, "0.9.0");
  EXPECT_EQ(call("plugin:app|name", "").json, "Quavelin");
}

TEST_F(PluginFixture, BadArgumentsAreAnswers) {
  // One body repeats a key and gives it numbers, the other leaves the event out. Both must come
  // back as error answers, not as exceptions.
  Answer a = call("plugin:event|listen", "{\"event\": 1, \"event\": 2}");
  EXPECT_EQ(a.kind, Answer::Kind::Error);
  Answer b = call("plugin:event|listen", "{}");
  EXPECT_EQ(b.kind, Answer::Kind::Error);
}

TEST_F(PluginFixture, ListenAndUnlisten) {
  EXPECT_FALSE(plugins.listening("library-changed"));
  Answer id = call("plugin:event|listen", R"({"event":"library-changed"})");
  ASSERT_EQ(id.kind, Answer::Kind::Json);
  EXPECT_TRUE(plugins.listening("library-changed"));
  Answer second = call("plugin:event|listen", R"({"event":"library-changed"})");
  // Each listen call gets an id of its own, even for the same event. Dropping the first id below
  // therefore leaves the event listened to through the second, while listened() names it once.
  EXPECT_NE(second.json, id.json);
  call("plugin:event|listen", R"({"event":"menu-zoom"})");
  EXPECT_EQ(plugins.listened(), (std::vector<std::string>{"library-changed", "menu-zoom"}));
  call("plugin:event|unlisten", R"({"event":"library-changed","eventId":)" + id.json.dump() + "}");
  EXPECT_TRUE(plugins.listening("library-changed"));
  plugins.reset_listeners();
  EXPECT_FALSE(plugins.listening("library-changed"));
}

TEST_F(PluginFixture, DialogOpenAnswersPathsOrNull) {
  // The fake hands out one scripted answer per dialog. A single choice comes back as a plain
  // string, "multiple" as an array, and the third call finds no script left, which counts as
  // cancelled.
  host.script_open_dialog(std::vector<std::filesystem::path>{"/tmp/a.gp5"});
  Answer one =
      call("plugin:dialog|open", R"({"options":{"title":"Import","filters":[{"name":"Tabs","extensions":["gp5"]}]}})");
  EXPECT_EQ(one.json, "/tmp/a.gp5");
  ASSERT_EQ(host.open_dialogs_shown().size(), 1u);
  EXPECT_EQ(host.open_dialogs_shown()[0].title, "Import");
  EXPECT_EQ(host.open_dialogs_shown()[0].filters.at(0).extensions.at(0), "gp5");

  host.script_open_dialog(std::vector<std::filesystem::path>{"/a", "/b"});
  EXPECT_EQ(call("plugin:dialog|open", R"({"options":{"multiple":true}})").json, nlohmann::ordered_json({"/a", "/b"}));

  EXPECT_TRUE(call("plugin:dialog|open", "{}").json.is_null());  // cancelled
}

TEST_F(PluginFixture, WindowGetters) {
  EXPECT_EQ(call("plugin:window|is_fullscreen", "{}").kind, Answer::Kind::Error);  // no window yet
  ASSERT_TRUE(host.create_window(context.main_window.window).ok());
  host.run_until_idle();
  EXPECT_EQ(call("plugin:window|is_fullscreen", R"({"label":"main"})").json, false);
  Answer size = call("plugin:window|inner_size", "{}");
  EXPECT_TRUE(size.json.contains("width"));
  EXPECT_EQ(call("plugin:window|title", "{}").json, "Quavelin");
  // The toggle must change the host's window itself, since the next getter reads the state back
  // from there.
  call("plugin:window|internal_toggle_maximize", "{}");
  EXPECT_EQ(call("plugin:window|is_maximized", "{}").json, true);
}

}  // namespace
}  // namespace quav::shell
