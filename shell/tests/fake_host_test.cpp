/*
 * Drives a FakeHost through its public calls and checks what it reports back: loop events, command
 * answers, window state, menu items and dialog results. Each test builds its own host, so no state
 * carries over between tests. Callbacks write into locals captured by reference, and the checks
 * read those locals afterwards. Work for the main thread goes in through post_main and runs inside
 * run or run_until_idle, while a command's result travels through its Reply into a future of
 * Answer.
 */
#include "shell/fake_host.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "shell/runtime.hpp"

namespace quav::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

TEST(FakeHost, EventLoopRunsReadyThenPostedTasksUntilExit) {
  FakeHost host;
  std::vector<std::string> seen;
  host.set_run_event_handler([&](RunEvent e) {
    seen.push_back(e == RunEvent::Ready ? "ready" : e == RunEvent::ExitRequested ? "exit-requested" : "exit");
  });
  host.post_main([&] { seen.push_back("posted before run"); });
  // Declared outside the setup callback because the thread must outlive it; it is joined after run
  // returns, since destroying a joinable std::thread ends the process.
  std::thread other;
  int status = host.run([&] {
    seen.push_back("setup");
    // This thread only posts. The pushes into seen happen inside the posted tasks, which is why
    // the vector needs no lock.
    other = std::thread([&] {
      host.post_main([&] { seen.push_back("from another thread"); });
      host.post_main([&] {
        seen.push_back("exit");
        // The first request fixes the status: run returns 3, and the refused request for 4 does
        // not overwrite it.
        EXPECT_TRUE(host.request_exit(3));
        EXPECT_FALSE(host.request_exit(4));  // already stopping
      });
    });
  });
  other.join();
  EXPECT_EQ(status, 3);
  // Setup comes before Ready, and a task posted before run still waits for Ready. The first "exit"
  // is pushed by the posted task, the last one by the run event handler.
  EXPECT_EQ(seen, (std::vector<std::string>{"setup", "ready", "posted before run", "from another thread", "exit",
                                            "exit-requested", "exit"}));
  EXPECT_FALSE(host.request_exit(0));  // the loop has stopped
}

TEST(FakeHost, TasksPostedAfterTheLoopStoppedAreDroppedAndTheirRepliesReject) {
  FakeHost host;
  host.run([&] { host.request_exit(0); });
  std::optional<Answer> answer;
  Reply reply([&](Answer a) { answer = std::move(a); });
  // The lambda owns the Reply, so dropping the task destroys both, and the Reply's destructor
  // sends kDropped to the sink above. Had the task run, the answer would be "late".
  host.post_main([r = std::move(reply)]() mutable { r.resolve("late"); });
  EXPECT_EQ(host.run_until_idle(), 0u);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->json, Reply::kDropped);
}

TEST(FakeHost, ClosingTheLastWindowEndsTheLoopWithStatusZero) {
  FakeHost host;
  std::vector<std::pair<WindowEvent::Kind, std::string>> events;
  host.set_window_event_handler([&](const WindowEvent& e) { events.emplace_back(e.kind, e.label); });
  int status = host.run([&] {
    ASSERT_TRUE(host.create_window(WindowConfig{}).ok());
    ASSERT_TRUE(host.create_window(WindowConfig{.label = "other"}).ok());
    // The default config already took the main label two lines up, so a second default window
    // collides with it.
    EXPECT_FALSE(host.create_window(WindowConfig{}).ok());  // labels are unique
    host.post_main([&] {
      host.close_window("other");
      // One window is left at this point, so closing "other" must not stop the loop; closing the
      // main window then does.
      EXPECT_TRUE(host.running());
      host.close_window(kMainWindow);
    });
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(host.window_exists(kMainWindow));
  using K = WindowEvent::Kind;
  // Each close reports CloseRequested before Destroyed, and the first window's pair is complete
  // before the second begins.
  EXPECT_EQ(
      events,
      (std::vector<std::pair<K, std::string>>{
          {K::CloseRequested, "other"}, {K::Destroyed, "other"}, {K::CloseRequested, "main"}, {K::Destroyed, "main"}}));
}

TEST(FakeHost, CommandsAnswerThroughTheirReplyFromAnyThread) {
  FakeHost host;
  // Declared after the host so that it is destroyed first: its destructor joins the workers while
  // the host still exists.
  Runtime rt(2, 2);
  host.set_command_handler([&](std::string name, CommandBody body, Reply reply) {
    if (name == "echo") return reply.resolve(ordered_json::parse(body.text()));
    if (name == "bytes")
      return rt.spawn_blocking([r = std::move(reply), b = std::move(body)]() mutable { r.resolve_bytes(b.data); });
    // The task does nothing with the Reply. Once it has run, the runtime releases its captures on
    // the worker, and the Reply's destructor rejects with kDropped.
    if (name == "forget") return rt.spawn([r = std::move(reply)] {});
    reply.reject("Command " + name + " not found");
  });
  auto echo = host.invoke_json("echo", {{"b", 1}, {"a", 2}});
  auto bytes = host.invoke("bytes", CommandBody::bytes({1, 2, 3}));
  auto forget = host.invoke_json("forget", nullptr);
  auto missing = host.invoke_json("Echo", nullptr);
  // These two are answered on worker threads, so the wait is bounded: a lost answer fails the test
  // instead of blocking in get.
  ASSERT_EQ(bytes.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(forget.wait_for(60s), std::future_status::ready);
  // ordered_json keeps insertion order, so "b" stays ahead of "a"; a sorting JSON type would swap
  // them.
  EXPECT_EQ(echo.get().json.dump(), R"({"b":1,"a":2})");
  EXPECT_EQ(bytes.get().bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(forget.get().json, Reply::kDropped);
  Answer m = missing.get();
  EXPECT_EQ(m.kind, Answer::Kind::Error);
  EXPECT_EQ(m.json, "Command Echo not found");
}

// While the back end opens, commands wait in order of arrival; released, they run on the loop's
// next turn, one that comes in while they drain included, and later ones go straight through.
TEST(FakeHost, HeldCommandsRunInOrderOnceReleased) {
  FakeHost host;
  std::vector<std::string> ran;
  std::future<Answer> during;
  host.set_command_handler([&](std::string name, CommandBody, Reply reply) {
    ran.push_back(name);
    // Invoked from inside the handler while "second" still waits. It has to queue behind it: run
    // in place, it would give first, during, second.
    if (name == "first") during = host.invoke_json("during", nullptr);
    reply.resolve(name);
  });
  host.hold_commands();
  auto first = host.invoke_json("first", nullptr);
  auto second = host.invoke_json("second", nullptr);
  // Turning the loop while commands are held shows that they wait for the release, not merely for
  // the next turn.
  host.run_until_idle();
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(ran.empty());
  host.release_commands();
  host.run_until_idle();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "during"}));
  EXPECT_EQ(first.get().json, "first");
  EXPECT_EQ(second.get().json, "second");
  EXPECT_EQ(during.get().json, "during");
  // Nothing turns the loop here, so get would block forever if this command were still queued.
  EXPECT_EQ(host.invoke_json("later", nullptr).get().json, "later");
}

// A start that fails answers what waits, and whatever comes after, with its reason: no call hangs.
TEST(FakeHost, AFailedStartAnswersHeldAndLaterCommandsWithItsReason) {
  FakeHost host;
  bool ran = false;
  host.set_command_handler([&](std::string, CommandBody, Reply reply) {
    ran = true;
    reply.resolve(nullptr);
  });
  host.hold_commands();
  auto early = host.invoke_json("early", nullptr);
  host.fail_commands("Failed to setup app: window not found");
  auto late = host.invoke_json("late", nullptr);
  // Futures can't be copied, so the list holds pointers. The zero wait requires both answers to be
  // there already, without a turn of the loop.
  for (auto* f : {&early, &late}) {
    ASSERT_EQ(f->wait_for(0s), std::future_status::ready);
    Answer a = f->get();
    EXPECT_EQ(a.kind, Answer::Kind::Error);
    EXPECT_EQ(a.json, "Failed to setup app: window not found");
  }
  host.release_commands();  // a release after the failure changes nothing
  host.run_until_idle();
  EXPECT_FALSE(ran);
}

TEST(FakeHost, RecordsEventsAndLetsTestsWaitForThem) {
  FakeHost host;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    host.emit("files-opened", nullptr);
    host.emit("menu-zoom", "in");
  });
  // "files-opened" is emitted first and must not satisfy this wait, which is for one event name.
  auto payload = host.wait_for_event("menu-zoom", 60s);
  // Joined before the ASSERT below, which would otherwise return past a joinable thread when it
  // fails.
  t.join();
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, "in");
  EXPECT_FALSE(host.wait_for_event("never", 1ms));
  auto all = host.emitted();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].event, "files-opened");
  EXPECT_TRUE(all[0].payload.is_null());
  EXPECT_EQ(host.emitted_named("menu-zoom").size(), 1u);
}

TEST(FakeHost, WindowRequestsChangeStateAndFailWithoutAWindow) {
  FakeHost host;
  EXPECT_FALSE(host.show(kMainWindow).ok());
  EXPECT_FALSE(host.inner_size(kMainWindow));
  EXPECT_FALSE(host.is_fullscreen(kMainWindow));
  ASSERT_TRUE(host.create_window(WindowConfig{.width = 1200, .height = 800}).ok());
  host.update_window(kMainWindow, [](FakeHost::Window& w) {
    w.minimized = true;
    w.scale_factor = 1.5;
  });
  // Empties the record so that the comparison below covers just the eight requests that follow.
  host.clear_window_requests();
  EXPECT_TRUE(host.unminimize(kMainWindow).ok());
  EXPECT_TRUE(host.show(kMainWindow).ok());
  EXPECT_TRUE(host.set_focus(kMainWindow).ok());
  EXPECT_TRUE(host.set_fullscreen(kMainWindow, true).ok());
  EXPECT_TRUE(host.set_maximized(kMainWindow, true).ok());
  EXPECT_TRUE(host.set_outer_position(kMainWindow, {40, 30}).ok());
  EXPECT_TRUE(host.set_inner_size(kMainWindow, {2457, 1484}).ok());
  EXPECT_TRUE(host.disable_browser_keys(kMainWindow).ok());
  EXPECT_EQ(
      host.window_requests(),
      (std::vector<std::string>{"unminimize main", "show main", "set_focus main", "fullscreen main", "maximize main",
                                "set_outer_position main", "set_inner_size main", "disable_browser_keys main"}));
  auto w = host.window(kMainWindow);
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->minimized);
  EXPECT_FALSE(w->browser_keys);
  EXPECT_TRUE(w->focused);
  EXPECT_EQ(host.is_fullscreen(kMainWindow), true);
  EXPECT_EQ(host.is_maximized(kMainWindow), true);
  EXPECT_EQ(host.outer_position(kMainWindow), (PhysicalPosition{40, 30}));
  // The size reads back as it was set although the scale factor is 1.5: physical sizes are not
  // scaled.
  EXPECT_EQ(host.inner_size(kMainWindow), (PhysicalSize{2457, 1484}));
  EXPECT_EQ(host.scale_factor(kMainWindow), 1.5);
  EXPECT_EQ(host.current_monitor(kMainWindow)->name, "fake-0");

  // The window still exists, yet the same set_focus and scale_factor calls that worked above now
  // have to fail.
  host.update_window(kMainWindow, [](FakeHost::Window& w) { w.fail_requests = true; });
  EXPECT_FALSE(host.set_focus(kMainWindow).ok());
  EXPECT_FALSE(host.scale_factor(kMainWindow));
}

TEST(FakeHost, MenuItemsAreKeptByIdAndChangedThroughHandles) {
  FakeHost host;
  ASSERT_TRUE(host.create_window(WindowConfig{}).ok());
  EXPECT_FALSE(host.has_menu(kMainWindow));
  std::vector<Submenu> menu = {
      {"View",
       false,
       {{.id = "toggle-sidebar", .text = "Collapse Sidebar"},
        {.kind = MenuEntry::Kind::Separator},
        {.id = "zoom-in", .text = "Zoom In", .accelerator = "CmdOrCtrl+=", .enabled = false}}},
      {"Edit", false, {{.kind = MenuEntry::Kind::Predefined, .predefined = PredefinedItem::Copy}}},
  };
  ASSERT_TRUE(host.set_menu(menu).ok());
  EXPECT_TRUE(host.has_menu(kMainWindow));
  MenuItemHandle sidebar(host, "toggle-sidebar");
  EXPECT_TRUE(sidebar.set_text("Expand Sidebar").ok());
  EXPECT_TRUE(MenuItemHandle(host, "zoom-in").set_enabled(true).ok());
  // A handle can be built for an unknown id; the failure shows when it is used.
  EXPECT_FALSE(MenuItemHandle(host, "nope").set_enabled(true).ok());
  EXPECT_EQ(host.menu_item("toggle-sidebar")->text, "Expand Sidebar");
  EXPECT_TRUE(host.menu_item("zoom-in")->enabled);
  EXPECT_EQ(host.menu().size(), 2u);

  std::vector<std::string> chosen;
  host.set_menu_event_handler([&](const std::string& id) { chosen.push_back(id); });
  host.choose_menu("zoom-in");
  EXPECT_EQ(chosen, std::vector<std::string>{"zoom-in"});

  // Items are looked up by id, so a menu that uses "a" twice is refused.
  std::vector<Submenu> twice = {{"File", false, {{.id = "a", .text = "A"}, {.id = "a", .text = "B"}}}};
  EXPECT_FALSE(host.set_menu(twice).ok());
}

TEST(FakeHost, DialogsAnswerAsScriptedInOrderAndCancelOtherwise) {
  FakeHost host;
  host.script_open_dialog(std::vector<std::filesystem::path>{"/tmp/a.gp5", "/tmp/b.gp"});
  host.script_open_dialog(std::nullopt);
  host.script_message_dialog(true);
  std::vector<std::optional<std::vector<std::filesystem::path>>> picked;
  std::vector<bool> confirmed;
  // Three requests meet two scripted answers: the first gets the paths, the second the scripted
  // cancel, and the third finds the script used up and cancels too.
  for (int i = 0; i < 3; ++i)
    host.open_dialog({.title = "Import Tabs", .multiple = true, .filters = {{"Tabs", {"gp", "gp5"}}}},
                     [&](auto paths) { picked.push_back(std::move(paths)); });
  for (int i = 0; i < 2; ++i) host.message_dialog({.title = "Delete?"}, [&](bool yes) { confirmed.push_back(yes); });
  EXPECT_TRUE(picked.empty());  // answers arrive on the main thread
  host.run_until_idle();
  ASSERT_EQ(picked.size(), 3u);
  EXPECT_EQ(picked[0]->size(), 2u);
  EXPECT_FALSE(picked[1]);
  EXPECT_FALSE(picked[2]);
  // One answer was scripted for two questions, so the second falls back to false.
  EXPECT_EQ(confirmed, (std::vector<bool>{true, false}));
  // Requests are recorded whether or not an answer was scripted for them.
  EXPECT_EQ(host.open_dialogs_shown().size(), 3u);
  EXPECT_EQ(host.open_dialogs_shown()[0].filters[0].extensions[1], "gp5");
  EXPECT_EQ(host.message_dialogs_shown()[1].title, "Delete?");
}

}  // namespace
}  // namespace quav::shell
