/*
 * Checks the application's life from its first start to its exit: saved choices, set-up, menu and
 * window events, second starts, the closing of a run, and single commands run without a window.
 * Many tests build a `TestApp` on a temporary folder, write the files that set-up should find,
 * call `setup`, and then drive the fake host. Results are read back from the emitted events, the
 * window requests, the log and the files left in the folder. Tests that call `run` or
 * `invoke_headless` fill in the paths and services themselves, and reset the logger and the panic
 * recorder when done.
 */
#include <thread>

#include "app/headless.hpp"
#include "app/library/opened_files.hpp"
#include "app/marketplace/marketplace.hpp"
#include "app/reports/device.hpp"
#include "app/reports/error_report.hpp"
#include "app/sounds/sounds.hpp"
#include "app/startup_settings.hpp"
#include "app/tests/fixture.hpp"
#include "app/tuner/tuner.hpp"
#include "app/updates/updates.hpp"
#include "app/updates/whats_new.hpp"
#include "app/usage/sharing.hpp"
#include "app/usage/usage.hpp"
#include "app/window/features.hpp"
#include "app/window/menu.hpp"
#include "app/window/second_starts.hpp"
#include "app/window/window.hpp"
#include "base/clock.hpp"

namespace quav::app {
namespace {

using testing::put;
using testing::show;
using testing::slurp;
using testing::TempDir;
using testing::TestApp;

TEST(SavedChoices, AnythingMalformedMeansNothingSaved) {
  const DeviceJson speakers{"pulse:speakers", "Speakers"};
  // One bad field voids the whole choice, its valid neighbour included: a device without a name
  // also loses the buffer size 256. Unknown keys are ignored, and null counts as absent. The value
  // 4294967296 is 2^32, one more than 32 unsigned bits can hold. A repeated key, text after the
  // object and a leading byte order mark each void the file too.
  struct Case {
    const char* text;
    SavedOutput expected;
  } cases[] = {
      {R"({"bufferFrames":256})", {std::nullopt, 256}},
      {R"({"device":null})", {}},
      {R"({})", {}},
      {R"({"device":{"id":"pulse:speakers","name":"Speakers","extra":1},"bufferFrames":null,"x":2})",
       {speakers, std::nullopt}},
      {R"({"device":{"id":"pulse:speakers"},"bufferFrames":256})", {}},
      {R"({"bufferFrames":-1})", {}},
      {R"({"bufferFrames":1.5})", {}},
      {R"({"bufferFrames":4294967296})", {}},
      {R"({"bufferFrames":"256"})", {}},
      {R"({"device":null,"device":null,"bufferFrames":64})", {}},
      {R"({"bufferFrames":64} x)", {}},
      {"\xEF\xBB\xBF{\"bufferFrames\":64}", {}},
      {"", {}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Each case overwrites the same file, so the reader has to go to the disk on every call.
    put(dir.path() / "audio-output.json", c.text);
    EXPECT_EQ(read_saved_output(dir.path()), c.expected) << c.text;
  }
  // Without a configuration folder there is nothing to read, which gives the same result as a
  // malformed file.
  EXPECT_EQ(read_saved_output(std::nullopt), SavedOutput{});
  // The byte 0xFF cannot occur in UTF-8, so the file is refused although its JSON structure is
  // sound, and the buffer size 64 goes with it. It stands apart from the table, whose loop would
  // print the text on failure.
  put(dir.path() / "audio-output.json", "{\"bufferFrames\":64,\"device\":{\"id\":\"\xff\",\"name\":\"x\"}}");
  EXPECT_EQ(read_saved_output(dir.path()), SavedOutput{});
}

TEST(ComputerDescriptionText, CleansWhatTheSystemReports) {
  // Trademark marks are dropped, each run of white space becomes one space, and the ends are
  // trimmed.
  EXPECT_EQ(clean_chip_name("  Intel(R) Core(TM) i7-8700   CPU @ 3.20GHz "), "Intel Core i7-8700 CPU @ 3.20GHz");
  // Once the marks are gone only spaces remain, which is treated like an empty name.
  EXPECT_EQ(clean_chip_name("(R) (TM)  (R)"), "unknown");
  // The no-break space and the ideographic space count as white space as well; a test for ASCII
  // spaces alone would leave them in.
  EXPECT_EQ(clean_chip_name("AMD\u00a0Ryzen\u3000 7"), "AMD Ryzen 7");
  EXPECT_EQ(clean_chip_name(""), "unknown");

  const std::uint64_t gib = 1ULL << 30;
  EXPECT_EQ(memory_text(8 * gib), "8 GB");
  // Sizes round to the nearest whole GiB with halves going up: 15.6 and 15.5 give 16, and 15.4
  // gives 15.
  EXPECT_EQ(memory_text(static_cast<std::uint64_t>(15.6 * gib)), "16 GB");
  EXPECT_EQ(memory_text(static_cast<std::uint64_t>(15.5 * gib)), "16 GB");
  EXPECT_EQ(memory_text(static_cast<std::uint64_t>(15.4 * gib)), "15 GB");
  EXPECT_EQ(memory_text(std::nullopt), "unknown");

  // Quotes around values are removed, and the kernel release goes in brackets. When the version or
  // the release is missing, its part is left out together with its space or brackets, as the next
  // case shows.
  EXPECT_EQ(os_version_text("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "6.1.0-18-amd64"),
            "Debian GNU/Linux 12 (6.1.0-18-amd64)");
  EXPECT_EQ(os_version_text("NAME=Arch Linux\n", ""), "Arch Linux");
  EXPECT_EQ(os_version_text("", ""), "unknown");

  ComputerDescription d{"unknown", "unknown", "unknown", "unknown", "Linux"};
  // Unknown parts are printed and not skipped, so the line keeps the same number of fields
  // whatever the system reports.
  EXPECT_EQ(start_line("0.9.0", d), "Quavelin 0.9.0 on Linux unknown, unknown, unknown, unknown");
}

TEST(SmallTexts, MarketplaceAddressAndFeatureList) {
  // All the trailing slashes go before the version part is added, so both spellings give the same
  // address.
  EXPECT_EQ(marketplace_address("https://m.example///"), "https://m.example/v1");
  EXPECT_EQ(marketplace_address("https://m.example"), "https://m.example/v1");
  EXPECT_EQ(features_text({}), "none");
  // Takes nanoseconds and rounds to the nearest second: 2.5 s gives 3 and 2.4 s gives 2.
  EXPECT_EQ(rounded_seconds(2'500'000'000ULL), 3u);
  EXPECT_EQ(rounded_seconds(2'400'000'000ULL), 2u);
  EXPECT_EQ(rounded_seconds(0), 0u);
}

TEST(OpenedFilesPaths, OnlyTabFilesJoinedToTheBase) {
  // The first argument is skipped as the program's path and "b.txt" is filtered out. A relative
  // path is joined to the base, while an absolute one stays as it is, and an empty base leaves a
  // relative path relative.
  EXPECT_EQ(paths_from_arguments({"quavelin", "a.gp5", "b.txt"}, "/tabs"),
            std::vector<std::filesystem::path>{"/tabs/a.gp5"});
  EXPECT_EQ(paths_from_arguments({"quavelin", "/x/y.gp"}, "/tabs"), std::vector<std::filesystem::path>{"/x/y.gp"});
  EXPECT_EQ(paths_from_arguments({"quavelin", "rel/s.gp4"}, ""), std::vector<std::filesystem::path>{"rel/s.gp4"});
  EXPECT_TRUE(paths_from_arguments({"a.gp5"}, "/tabs").empty());  // the program path is never a file
  // The extension is compared without regard to case and returned in lower case. A leading dot
  // alone makes a hidden name and not an extension, so ".gp5" has none, and "dir.gp5/" ends in an
  // empty file name.
  struct Case {
    const char* path;
    std::optional<std::string> ext;
  } cases[] = {{"SONG.GPX", "gpx"},        {"x/Song.Gp3", "gp3"},   {"song.gp", "gp"},    {"song.gp6", std::nullopt},
               {".gp5", std::nullopt},     {"song.", std::nullopt}, {"..", std::nullopt}, {"dir.gp5/", std::nullopt},
               {"song.tab", std::nullopt}, {"gp5", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(lowercase_extension(c.path), c.ext) << c.path;
}

TEST(Setup, RegistersEveryStateAndLogsTheStart) {
  TempDir dir;
  // Written before set-up, which reads it: the saved choice is expected in the tuner's state
  // further down, though no such microphone is known to this test.
  put(dir.path() / "config" / "audio-input.json", R"({"device":{"id":"pulse:mic","name":"Mic"}})");
  TestApp t(dir.path(), {.arguments = {"quavelin", "song.gp5", "notes.txt"}});
  ASSERT_TRUE(t.setup());
  auto& a = *t.app;
  EXPECT_TRUE(a.state<Features>() && a.state<Marketplace>() && a.state<Reports>() && a.state<PendingCrash>() &&
              a.state<Sharing>() && a.state<ErrorReports>() && a.state<Usage>() && a.state<Audio>() &&
              a.state<Tuner>() && a.state<LibraryState>() && a.state<Sounds>() && a.state<PieceLoads>() &&
              a.state<SidebarMenuItem>() && a.state<ZoomMenuItems>() && a.state<WindowStateSaver>() &&
              a.state<Updates>() && a.state<WhatsNew>() && a.state<OpenedFiles>());
  const std::string log = slurp(dir.path() / "logs" / "Quavelin.log");
  const auto start =
      log.find("INFO  quavelin_lib: Quavelin 0.9.0 on Linux Debian 12 (6.1.0), Test Box, Test CPU, 16 GB");
  const auto features = log.find("INFO  quavelin_lib::features: features: marketplace");
  // Both positions must be found before their order means anything. `npos` is the largest value,
  // so a missing features line would pass the less-than check on its own.
  EXPECT_NE(start, std::string::npos) << log;
  EXPECT_NE(features, std::string::npos);
  EXPECT_LT(start, features);
  EXPECT_NE(log.find("INFO  quavelin_lib::audio: audio output Fake Out · 48000 Hz · buffer 128"), std::string::npos);
  EXPECT_EQ(*a.state<Reports>()->audio.lock(), "Fake Out · 48000 Hz · buffer 128");
  EXPECT_EQ(a.state<Tuner>()->saved_choice(), (tuner::InputDevice{"pulse:mic", "Mic"}));
  EXPECT_EQ(a.state<Sounds>()->user_folder, dir.path() / "data" / "Sound Packs");
  EXPECT_EQ(a.state<Sounds>()->shipped_folder, dir.path() / "resources" / "packs");
  EXPECT_EQ(a.state<Marketplace>()->user_agent, "Quavelin/0.9.0 (Linux)");
  // The folder is new, so there is no record of an earlier start to judge the previous run by.
  EXPECT_EQ(a.state<Usage>()->previous_run, "first");
  EXPECT_EQ(a.state<Usage>()->run_id.lock()->size(), 36u);
  // The window is built dark with its browser keys off, and the menu is set.
  auto window = t.host.window("main");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->config.dark_theme);
  EXPECT_FALSE(window->browser_keys);
  EXPECT_EQ(t.host.menu().size(), 4u);
  EXPECT_FALSE(t.host.menu_item("zoom-in")->enabled);
  // The command line's tab file waits for the front end.
  EXPECT_EQ(show(t.call("library_take_opened_files")), "[\"" + (dir.path() / "song.gp5").string() + "\"]");
  // Without consent the start record carries no version.
  EXPECT_EQ(slurp(dir.path() / "config" / "last-start.json").find("version"), std::string::npos);
}

TEST(Setup, AnUnpluggedSavedOutputIsWarnedAboutAndTheDefaultPlays) {
  TempDir dir;
  // The saved output is not the one the fixture opens, so set-up has to fall back and say so in
  // the log.
  put(dir.path() / "config" / "audio-output.json",
      R"({"device":{"id":"pulse:usb","name":"USB DAC"},"bufferFrames":256})");
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  const std::string log = slurp(dir.path() / "logs" / "Quavelin.log");
  EXPECT_NE(log.find("WARN  quavelin_lib::audio: the chosen output USB DAC is not connected"), std::string::npos)
      << log;
  // Answered with null and not rejected, which shows that an engine is running on the fallback
  // output. The same command is rejected when no output opens at all.
  EXPECT_EQ(show(t.call("engine_clear_loop")), "null");
}

TEST(Setup, WithConsentTheStartRecordCarriesTheVersion) {
  TempDir dir;
  // Consent has to be on the disk before set-up, because the start record is written during it.
  put(dir.path() / "config" / "sharing.json",
      R"({"asked":true,"errorReports":false,"usageStatistics":true,"id":"0123456789abcdef0123456789abcdef"})");
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  auto record = read_last_start(dir.path() / "config");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, std::optional<std::string>("0.9.0"));
  // The record stays open while the application runs. Only the exit sequence marks it as ended, so
  // a run that breaks off is left with false here.
  EXPECT_FALSE(record->ended);
  // The saved id does not appear in the answer to the page, which carries only the choices.
  EXPECT_EQ(show(t.call("sharing_state")),
            R"({"available":true,"asked":true,"errorReports":false,"usageStatistics":true})");
}

TEST(Setup, WithoutAnOutputNoAudioThreadRuns) {
  TempDir dir;
  // A bank that the loader would read if it ran.
  put(dir.path() / "resources" / "soundfont" / "FluidR3_GM.sf2", "RIFF");
  TestApp t(dir.path(), {.audio = false});
  ASSERT_TRUE(t.setup());
  auto audio = t.app->state<Audio>();
  ASSERT_TRUE(audio);
  // The status already holds its failure and the reason when set-up returns. The test neither
  // pumps nor waits for it.
  EXPECT_EQ(audio->gm_bank_status->current(), (GmBankOutcome{false, "no output device"}));
  const std::string log = slurp(dir.path() / "logs" / "Quavelin.log");
  EXPECT_NE(log.find("ERROR quavelin_lib::audio: no audio output could be opened: no output device"), std::string::npos)
      << log;
  // The planted file would have given the loader something to report, so the lack of any line
  // about the bank shows that the loader never ran.
  EXPECT_EQ(log.find("General-MIDI bank"), std::string::npos) << log;
  EXPECT_EQ(show(t.call("engine_clear_loop")), "rejected: no audio output");
}

TEST(Setup, FailsWithoutAWindow) {
  TempDir dir;
  TestApp t(dir.path());
  AppConfig config = generate_context();
  // A second application is built on the same host with no window in its configuration; the
  // fixture's own is never set up. Its paths stay empty, as set-up should fail on the missing
  // window.
  config.windows.clear();
  App app(t.host, config, AppPaths{}, default_services());
  auto st = setup_app(app);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "window not found");
  EXPECT_FALSE(app.state<Features>());
}

// The window's page loads while the back end opens: a command the page sends first waits and gets
// the back end's answer; when the start fails it gets the reason instead, so no call hangs.
TEST(Run, ACommandSentBeforeTheBackEndIsOpenGetsItsAnswerOrTheFailure) {
  // `window` and `step_throws` select the way the start goes wrong, and `answer` is what the
  // waiting command gets. `ended` lists the statuses passed to `end_process`, which stays empty
  // when the start succeeds.
  struct Case {
    bool window;
    bool step_throws;
    const char* answer;
    std::vector<int> ended;  // end_process calls
  } cases[] = {
      {true, false, R"({"available":true,"asked":false,"errorReports":false,"usageStatistics":false})", {}},
      {false, false, "rejected: Failed to setup app: window not found", {101}},
      {true, true, "rejected: Failed to setup app: no description", {101}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    TempDir dir;
    AppPaths paths{dir.path() / "config", dir.path() / "data", dir.path() / "cache", std::nullopt, dir.path() / "logs"};
    shell::Logger::init(*paths.logs, "Quavelin", std::nullopt);
    std::vector<int> ended;
    Services services = default_services();
    // The output fails in all three cases, yet the first one still counts as a good start: a
    // missing output does not stop the application from opening.
    services.open_audio = [](const SavedOutput&) -> Result<std::unique_ptr<AudioOutputPort>> {
      return err("no output device");
    };
    services.end_process = [&](int status) { ended.push_back(status); };
    services.analytics = AnalyticsEndpoint{"https://127.0.0.1:9", "phc_test"};
    services.market_base = services.maker_api = "https://127.0.0.1:9";
    services.updater = updates::UpdaterSettings{"https://127.0.0.1:9", "", true};
    services.task_threads = services.blocking_threads = 2;
    // The exception must not escape from `run`: its text has to come back as the reason in the
    // rejected command.
    if (c.step_throws)
      services.describe_computer = []() -> ComputerDescription { throw std::runtime_error("no description"); };
    AppConfig config = generate_context();
    if (!c.window) config.windows.clear();
    shell::FakeHost host;
    std::future<shell::Answer> early;
    std::thread waiter;
    // `run` keeps this thread until the loop ends, so the future and the waiting thread are
    // declared outside the callback and are still there when it returns.
    const int status = run(host, config, paths, services, [&](App* app) {
      if (!app) return;
      // Sent before the loop runs, so before any of the set-up.
      early = host.invoke_json("sharing_state", nlohmann::ordered_json::object());
      // The exit can be requested only after the answer has arrived, and this thread is busy in
      // the loop, so another one waits. The ten seconds are a limit: without an answer the loop is
      // ended all the same, and the check after it fails instead of hanging. The request itself is
      // posted to the main thread.
      waiter = std::thread([&] {
        early.wait_for(std::chrono::seconds(10));
        host.post_main([&] { host.request_exit(0); });
      });
    });
    waiter.join();
    // A failed start also returns 0 from here; the failure is reported through `end_process` with
    // 101.
    EXPECT_EQ(status, 0);
    ASSERT_EQ(early.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(show(early.get()), c.answer);
    EXPECT_EQ(ended, c.ended);
    // The exit sequence waited for the back end and closed the run's books.
    if (c.ended.empty()) {
      EXPECT_TRUE(read_last_start(*paths.config)->ended);
    }
    // Each case has its own folder and opens its own log, so the logger is released before the
    // next round starts.
    shell::Logger::reset();
    uninstall_panic_recorder();
  }
}

TEST(MenuEvents, ZoomItemsSendTheirStepAndOthersBringTheWindowForward) {
  TempDir dir;
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  t.host.update_window("main", [](shell::FakeHost::Window& w) { w.visible = false; });
  t.host.clear_window_requests();
  // Three choices lead to two events and a single pair of window requests. An id with no event of
  // its own sends nothing to the page.
  t.host.choose_menu("zoom-in");
  t.host.choose_menu("settings");
  t.host.choose_menu("about-or-anything-else");
  auto events = t.host.emitted();
  std::vector<std::string> names;
  for (const auto& e : events)
    if (e.event != "library-changed" && e.event != "files-opened") names.push_back(e.event);
  EXPECT_EQ(names, (std::vector<std::string>{"menu-zoom", "open-settings"}));
  EXPECT_EQ(t.host.emitted_named("menu-zoom").front().payload, "in");
  EXPECT_EQ(t.host.window_requests(), (std::vector<std::string>{"show main", "set_focus main"}));
  // The item is a toggle: the first choice enters full screen and hides the menu bar, and the
  // second brings the bar back.
  t.host.choose_menu("full-screen");
  EXPECT_TRUE(t.host.window("main")->fullscreen);
  EXPECT_FALSE(t.host.window("main")->menu_bar);
  t.host.choose_menu("full-screen");
  EXPECT_TRUE(t.host.window("main")->menu_bar);
}

TEST(WindowEvents, MovesBurstIntoOneSaveAndCloseKeepsTheSize) {
  TempDir dir;
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  // A saver with a short quiet period in place of the one the setup started.
  auto saver = start_window_state_saver(t.host, std::chrono::milliseconds(30));
  // Twenty notifications in a row fall within one quiet period of 30 ms, so they should end in one
  // save.
  for (int i = 0; i < 20; ++i) saver->notify();
  // Ten times the quiet period, which leaves a slow machine time to finish. The queue is drained
  // afterwards because the save is carried out on the main thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  t.host.run_until_idle();
  EXPECT_EQ(t.host.window_state_saves(), std::vector<std::uint32_t>{39});

  // The size is kept in logical pixels: 2457 / 1.5 is 1638, and 1484 / 1.5 is 989.33, stored as
  // 989.
  t.host.update_window("main", [](shell::FakeHost::Window& w) {
    w.inner = {2457, 1484};
    w.scale_factor = 1.5;
  });
  t.host.fire_window_event({.kind = shell::WindowEvent::Kind::CloseRequested, .label = "main"});
  EXPECT_EQ(*t.app->state<Usage>()->window_size.lock(), (WindowSize{1638, 989}));
  t.host.fire_window_event({.kind = shell::WindowEvent::Kind::CloseRequested, .label = "other"});
  EXPECT_EQ(*t.app->state<Usage>()->window_size.lock(), (WindowSize{1638, 989}));
}

TEST(SecondStart, HandsOverOnlyTabFilesAndBringsTheWindowForward) {
  TempDir dir;
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  t.host.clear_emitted();
  t.host.clear_window_requests();
  on_second_instance(*t.app, {"quavelin", "a.gp5", "b.txt"}, "/tabs");
  // The first three requests come with every second start. The extra show and focus appear only
  // when a file was handed over, as the start without files further down shows by lacking them.
  EXPECT_EQ(t.host.window_requests(), (std::vector<std::string>{"unminimize main", "show main", "set_focus main",
                                                                "show main", "set_focus main"}));
  // One event is sent for the start. It tells the page to fetch the paths, which wait until
  // `library_take_opened_files` collects them.
  EXPECT_EQ(t.host.emitted_named("files-opened").size(), 1u);
  EXPECT_EQ(show(t.call("library_take_opened_files")), R"(["/tabs/a.gp5"])");

  t.host.clear_emitted();
  t.host.clear_window_requests();
  on_second_instance(*t.app, {"quavelin"}, "/tabs");
  EXPECT_EQ(t.host.window_requests(), (std::vector<std::string>{"unminimize main", "show main", "set_focus main"}));
  EXPECT_TRUE(t.host.emitted().empty());
}

// A second start has been told its hand-over is taken before the application may exist: it waits
// and goes first; after the loop has ended nothing is posted any more.
TEST(SecondStart, AHandOverBeforeTheApplicationExistsWaitsForIt) {
  TempDir dir;
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  t.host.clear_emitted();
  auto starts = std::make_shared<SecondStarts>();
  // Handed over before anything is attached, so there is neither a host to post to nor an
  // application to open the file.
  starts->hand_over({"quavelin", "early.gp5"}, "/tabs");
  // With a host but no application the hand-over must stay in waiting. Draining the queue here
  // shows that it is not posted early and lost.
  starts->attach(&t.host, nullptr);  // no application yet
  t.host.run_until_idle();
  EXPECT_TRUE(t.host.emitted_named("files-opened").empty());

  // Attaching the application releases what was waiting. The early file must come before the later
  // one in the list, and each hand-over sends its own event.
  starts->attach(&t.host, t.app.get());
  starts->hand_over({"quavelin", "later.gp5"}, "/tabs");
  t.host.run_until_idle();
  EXPECT_EQ(t.host.emitted_named("files-opened").size(), 2u);
  EXPECT_EQ(show(t.call("library_take_opened_files")), R"(["/tabs/early.gp5","/tabs/later.gp5"])");

  // Detaching stands for the end of the loop. `run_until_idle` then finds no task at all, so the
  // last hand-over was dropped and not queued.
  starts->attach(nullptr, nullptr);
  starts->hand_over({"quavelin", "at-exit.gp5"}, "/tabs");
  EXPECT_EQ(t.host.run_until_idle(), 0u);
}

// ---- the exit ----

struct QueueProbe {
  std::mutex mu;
  std::vector<std::string> seen;
  std::shared_ptr<std::promise<void>> flush;
};

TEST(Exit, RecordsTheRunInOrderThenMarksTheCleanEnd) {
  TempDir dir;
  put(dir.path() / "config" / "sharing.json",
      R"({"asked":true,"usageStatistics":true,"id":"0123456789abcdef0123456789abcdef"})");
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  // Shared with the sender's lambda, which stays in the usage state after this function's own
  // pointer is gone.
  auto probe = std::make_shared<QueueProbe>();
  auto usage = t.app->state<Usage>();
  *usage->sender.lock() = [probe](UsageMessage m) {
    std::lock_guard l(probe->mu);
    if (auto* e = std::get_if<UsageEvent>(&m)) {
      probe->seen.push_back(e->name + " " + dump_json(e->props));
    } else {
      probe->seen.push_back("flush");
      // Answering the flush at once lets the exit sequence go on without waiting for its timeout.
      std::get<UsageFlush>(m).done->set_value();
    }
    return true;
  };
  *usage->screen.lock() = ScreenClock{"tabs", monotonic_ns()};
  *usage->started_ns.lock() = monotonic_ns() - 2'600'000'000ULL;
  t.host.update_window("main", [](shell::FakeHost::Window& w) { w.inner = {1000, 700}; });
  run_exit_sequence(*t.app);
  run_exit_sequence(*t.app);  // the second caller finds the books closed
  // Two events and one flush in total, although the sequence ran twice: the second call must add
  // nothing.
  ASSERT_EQ(probe->seen.size(), 3u);
  // Only the beginning is compared, because the seconds that follow depend on the clock.
  EXPECT_EQ(probe->seen[0].rfind("screen {\"screen\":\"tabs\",\"seconds\":", 0), 0u) << probe->seen[0];
  // The start was moved back by 2.6 s, which rounds to 3. The screen's event has to come before
  // this one, and the flush after both, so that it covers them.
  EXPECT_EQ(probe->seen[1], R"(ended {"seconds":3,"window_width":1000,"window_height":700})");
  EXPECT_EQ(probe->seen[2], "flush");
  EXPECT_TRUE(read_last_start(dir.path() / "config")->ended);
}

TEST(Exit, WithoutConsentNothingIsRecordedButTheEndIsMarked) {
  TempDir dir;
  // The sender below takes the flush but never completes it, so the exit can go on only by running
  // into this timeout. It is kept short so the test does not wait long.
  TestApp t(dir.path(), {.flush_timeout = std::chrono::milliseconds(20)});
  ASSERT_TRUE(t.setup());
  std::vector<std::string> seen;
  *t.app->state<Usage>()->sender.lock() = [&](UsageMessage m) {
    seen.push_back(std::holds_alternative<UsageFlush>(m) ? "flush" : "event");
    return true;  // never answers the flush
  };
  run_exit_sequence(*t.app);
  // The flush is sent even without consent; it is the events that are held back.
  EXPECT_EQ(seen, std::vector<std::string>{"flush"});
  EXPECT_TRUE(read_last_start(dir.path() / "config")->ended);
}

TEST(Exit, ADeletedRecordIsNotRecreated) {
  TempDir dir;
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  // Set-up wrote this file. The exit sequence may only update a record that is still there, so a
  // deletion during the run holds.
  std::filesystem::remove(dir.path() / "config" / "last-start.json");
  run_exit_sequence(*t.app);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config" / "last-start.json"));
}

TEST(Headless, RunsOneCommandBetweenStartAndExit) {
  TempDir dir;
  AppPaths paths{dir.path() / "config", dir.path() / "data", dir.path() / "cache", std::nullopt, dir.path() / "logs"};
  auto services = default_services();
  services.task_threads = 2;
  services.blocking_threads = 2;
  // One call covers the start, the command and the exit, so the record is already marked as ended
  // when it returns.
  auto run = invoke_headless("sharing_state", shell::CommandBody::json("{}"), services, paths);
  ASSERT_TRUE(run.answer);
  EXPECT_EQ(show(*run.answer), R"({"available":true,"asked":false,"errorReports":false,"usageStatistics":false})");
  EXPECT_TRUE(read_last_start(dir.path() / "config")->ended);
  // A task command answers too, and an unknown one is rejected.
  // A first start owes no notes, so nothing is read from the feed.
  run = invoke_headless("whats_new", shell::CommandBody::json("{}"), services, paths);
  EXPECT_EQ(show(*run.answer), "null");
  // The trailing space is deliberate: names are matched exactly and not trimmed, which is why the
  // message has two spaces before "not found".
  run = invoke_headless("whats_new ", shell::CommandBody::json("{}"), services, paths);
  EXPECT_EQ(show(*run.answer), "rejected: Command whats_new  not found");
  shell::Logger::reset();
  uninstall_panic_recorder();
}

// A one-shot command opens what its declaration takes and nothing else: the library only for a
// library command, and the start record only for one of the run's own records.
TEST(Headless, OpensOnlyWhatItsCommandTakes) {
  struct Case {
    const char* command;
    bool library, start_record;
  } cases[] = {
      {"platform", false, false},
      {"library_tabs", true, false},
      {"sharing_state", false, true},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so a file found afterwards can only come from this command.
    TempDir dir;
    AppPaths paths{dir.path() / "config", dir.path() / "data", dir.path() / "cache", std::nullopt, dir.path() / "logs"};
    auto services = default_services();
    services.task_threads = 1;
    services.blocking_threads = 1;
    auto run = invoke_headless(c.command, shell::CommandBody::json("{}"), services, paths);
    ASSERT_TRUE(run.answer) << c.command;
    // A rejection would pass here as well, since only an error answer is ruled out. What the test
    // judges is the files left behind.
    EXPECT_NE(run.answer->kind, shell::Answer::Kind::Error) << c.command << ": " << show(*run.answer);
    EXPECT_EQ(std::filesystem::exists(dir.path() / "data" / "library.sqlite"), c.library) << c.command;
    EXPECT_EQ(std::filesystem::exists(dir.path() / "config" / "last-start.json"), c.start_record) << c.command;
  }
  shell::Logger::reset();
  uninstall_panic_recorder();
}

TEST(Headless, OpensTheOutputOnlyForACommandThatTakesIt) {
  TempDir dir;
  AppPaths paths{dir.path() / "config", dir.path() / "data", dir.path() / "cache", std::nullopt, dir.path() / "logs"};
  // Counts the attempts to open the output. The replacement fails each time, so no real device is
  // needed and the commands see a missing output.
  int opened = 0;
  auto services = default_services();
  services.task_threads = 1;
  services.blocking_threads = 1;
  services.open_audio = [&](const SavedOutput&) -> Result<std::unique_ptr<AudioOutputPort>> {
    ++opened;
    return err("the test's output is not there");
  };
  struct Case {
    const char* command;
    int opens;
    // Null for `engine_load`, which is called without arguments: what matters there is that the
    // output was tried once, not the wording of the answer.
    const char* answer;  // none: only that it answers
  } cases[] = {
      {"platform", 0, "\"linux\""},
      {"sharing_state", 0, R"({"available":true,"asked":false,"errorReports":false,"usageStatistics":false})"},
      {"audio_output", 1, "rejected: no audio output"},
      {"engine_load", 1, nullptr},
  };
  for (const auto& c : cases) {
    // The counter is shared by all cases through the captured reference, so it starts again from
    // zero for each command.
    opened = 0;
    auto run = invoke_headless(c.command, shell::CommandBody::json("{}"), services, paths);
    ASSERT_TRUE(run.answer) << c.command;
    EXPECT_EQ(opened, c.opens) << c.command;
    // Comparing a string with a null pointer would be undefined behaviour, so the check is skipped
    // when no text is given.
    if (c.answer) {
      EXPECT_EQ(show(*run.answer), c.answer) << c.command;
    }
  }
  shell::Logger::reset();
  uninstall_panic_recorder();
}

}  // namespace
}  // namespace quav::app
