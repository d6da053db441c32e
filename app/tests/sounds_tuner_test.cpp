// The sound packs and the tuner as the application runs them: the states start-up registers,
// the commands over them, the drum-kit thread, the tuner's host over the shell (window shown,
// page loads, exit) and its saved choice.
#include <cmath>
#include <thread>

#include "app/sounds/sounds.hpp"
#include "app/tests/fixture.hpp"
#include "app/tuner/tuner.hpp"
#include "engine/audio_io/null_backend.hpp"
#include "packs/tests/fixtures.hpp"

namespace quav::app {
namespace {

using nlohmann::ordered_json;
using testing::show;
using testing::slurp;
using testing::TempDir;
using testing::TestApp;
using namespace std::chrono_literals;

// Runs the fake's main thread until `done` holds, or the time runs out.
template <class F>
bool pump_until(shell::FakeHost& host, F done, std::chrono::milliseconds most = 5000ms) {
  // The main thread's queue is drained before each check, so work another thread has posted counts
  // in the same pass. The time limit is tested first: with `most` at zero the condition is never
  // tried and the result is false.
  const auto end = std::chrono::steady_clock::now() + most;
  while (std::chrono::steady_clock::now() < end) {
    host.run_until_idle();
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Reads the whole log again on each call, so it can serve as a condition to poll. The text may
// match anywhere in the log, including lines written earlier in the test.
bool log_has(const TempDir& dir, std::string_view text) {
  return slurp(dir.path() / "logs" / "Quavelin.log").find(text) != std::string::npos;
}

TEST(PacksInTheApp, TheIndexListsShippedPacksFirstAndBrokenOnesWithTheirText) {
  TempDir dir;
  // The folder names are chosen against the expected order: by name alone Amber would come first,
  // yet it must end up last because it lies in the user's folder while Broken and Zinc are
  // shipped.
  packs::testing::PackFolder user(dir.path() / "data" / "Sound Packs" / "Amber");
  packs::testing::simple_pack(user, "user.amber");
  packs::testing::PackFolder shipped(dir.path() / "resources" / "packs" / "Zinc");
  packs::testing::simple_pack(shipped, "shipped.zinc");
  packs::testing::PackFolder broken(dir.path() / "resources" / "packs" / "Broken");
  // A lone brace is unfinished JSON, so no id can be read. The pack must still be listed, known by
  // its folder and carrying its error text.
  broken.file("pack.json", "{");
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());

  const auto answer = t.call("packs_index");
  ASSERT_EQ(answer.kind, shell::Answer::Kind::Json) << show(answer);
  ASSERT_EQ(answer.json.size(), 3u) << answer.json.dump();
  EXPECT_EQ(answer.json[0]["folder"], "Broken");
  EXPECT_TRUE(answer.json[0]["id"].is_null());
  EXPECT_TRUE(answer.json[0]["broken"].is_string());
  EXPECT_EQ(answer.json[1]["id"], "shipped.zinc");
  EXPECT_EQ(answer.json[1]["shipped"], true);
  EXPECT_EQ(answer.json[1]["instruments"][0]["id"], "gtr");
  EXPECT_EQ(answer.json[2]["id"], "user.amber");
  EXPECT_EQ(answer.json[2]["shipped"], false);
}

TEST(PacksInTheApp, PrepareReadsItsArgumentsAndNeedsAnEngine) {
  TempDir dir;
  packs::testing::PackFolder shipped(dir.path() / "resources" / "packs" / "Zinc");
  packs::testing::simple_pack(shipped, "shipped.zinc");
  TestApp t(dir.path());  // its output port has no engine
  ASSERT_TRUE(t.setup());

  struct Case {
    ordered_json args;
    std::string shown;
  } cases[] = {
      {{{"slots", 5}},
       "rejected: invalid args `slots` for command `packs_prepare`: invalid type: integer `5`, expected a sequence"},
      {{{"slots", ordered_json::array()}, {"tones", 5}},
       "rejected: invalid args `tones` for command `packs_prepare`: invalid type: integer `5`, expected a sequence"},
      {{{"slots", ordered_json::array()}, {"owner", "someone"}},
       "rejected: invalid args `owner` for command `packs_prepare`: unknown variant `someone`, expected one "
       "of `tab`, `reference`"},
      // The instruments load all the same; only the push needs the engine.
      {{{"slots", ordered_json::array({{{"pack", "shipped.zinc"}, {"instrument", "gtr"}}, nullptr})}, {"owner", "tab"}},
       "rejected: no audio output"},
  };
  // The cases share one application, so the cache checked below reflects all four calls. The first
  // three stop at a bad argument and load nothing.
  for (const auto& c : cases) EXPECT_EQ(show(t.call("packs_prepare", c.args)), c.shown) << c.args.dump();
  auto sounds = t.app->state<Sounds>();
  ASSERT_TRUE(sounds);
  // One entry: the last case loaded "gtr", and its null slot added nothing. The rejection for the
  // missing output did not undo the load.
  EXPECT_EQ(sounds->instrument_cache.lock()->size(), 1u);
}

TEST(PacksInTheApp, TheDrumKitThreadWithoutAnEngineLeavesTheBuiltInDrums) {
  TempDir dir;
  packs::testing::PackFolder kit(dir.path() / "resources" / "packs" / "Kit");
  packs::testing::simple_pack(kit, "shipped.kit", 2, "drums");
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  // The kit is handled on its own thread, so the warning is awaited first. Checking at once that
  // no "beats-kit" event was sent would also pass if the thread had not yet got that far.
  EXPECT_TRUE(pump_until(t.host, [&] {
    return log_has(
        dir,
        "WARN  quavelin_lib::sounds: the drum beats play on the built-in drums, without their kit: no audio output");
  }));
  EXPECT_EQ(show(t.call("beats_kit_pack")), "null");
  EXPECT_TRUE(t.host.emitted_named("beats-kit").empty());
}

// ---- the tuner ----

audio_io::NullDevice mic(const std::string& name, double hz) {
  // The name yields both texts the tests compare: "desk" becomes the id "null:desk" and the label
  // "desk mic".
  audio_io::NullDevice d;
  d.info = audio_io::DeviceInfo{"null:" + name, name + " mic", false, true};
  d.format = audio_io::DeviceFormat{48000, 1, audio_io::SampleFormat::F32, true};
  d.signal = audio_io::tone_signal(hz, 0.5f);
  return d;
}

struct TunerApp {
  // The folder is declared before the application that uses it, so it is created first and removed
  // last.
  TempDir dir;
  std::shared_ptr<audio_io::NullBackend> backend = std::make_shared<audio_io::NullBackend>();
  TestApp t{dir.path()};
  TunerApp() {
    backend->add_device(mic("desk", 110.0));
    backend->set_default_input("null:desk");
    // Must be set before the test calls `setup`, so that the tuner finds this backend. The lambda
    // holds its own shared pointer, so the backend lives as long as the services may ask for it.
    t.app->services().input_backend = [b = backend] { return b; };
  }
  // The "tuner-state" payloads so far.
  std::vector<ordered_json> states() const {
    std::vector<ordered_json> out;
    for (const auto& e : t.host.emitted_named("tuner-state")) out.push_back(e.payload);
    return out;
  }
  bool heard(std::string_view id) const {
    // Only the newest state counts. With no state sent yet the answer is false, and `back` is not
    // reached on an empty list.
    auto s = states();
    return !s.empty() && s.back()["heard"].is_object() && s.back()["heard"]["id"] == id;
  }
  bool heard_nothing() const {
    // False before the first state as well, so waiting for this proves that a state with a null
    // `heard` was really sent.
    auto s = states();
    return !s.empty() && s.back()["heard"].is_null();
  }
};

TEST(TunerInTheApp, ListensOnlyWhileTheWindowIsShownAndAReloadEndsTheSession) {
  TunerApp a;
  auto& t = a.t;
  ASSERT_TRUE(t.setup());
  // Minimized before the session starts, so `tuner_start` succeeds and lists the device while
  // `heard` stays null. Listening begins only once the window is restored below.
  t.host.update_window(shell::kMainWindow, [](shell::FakeHost::Window& w) { w.minimized = true; });

  const auto started = t.call("tuner_start");
  ASSERT_EQ(started.kind, shell::Answer::Kind::Json) << show(started);
  EXPECT_EQ(started.json.dump(),
            R"({"access":"allowed","devices":[{"id":"null:desk","name":"desk mic"}],"chosen":null,"heard":null,)"
            R"("missing":null,"failed":false})");
  ASSERT_TRUE(pump_until(t.host, [&] { return a.heard_nothing(); }));

  t.host.update_window(shell::kMainWindow, [](shell::FakeHost::Window& w) { w.minimized = false; });
  ASSERT_TRUE(pump_until(t.host, [&] { return a.heard("null:desk"); })) << a.states().back().dump();
  ASSERT_TRUE(pump_until(t.host, [&] {
    // A reading's payload need not be an object, so that is checked before "hz" is read from it.
    for (const auto& e : t.host.emitted_named("tuner-reading"))
      if (e.payload.is_object() && std::abs(e.payload["hz"].get<double>() - 110.0) < 0.5) return true;
    return false;
  })) << "no reading near 110 Hz";
  EXPECT_TRUE(log_has(a.dir, "INFO  quavelin_lib::tuner: audio input: listening on desk mic"));

  // No `tuner_stop` is sent here: the page load alone has to close the session.
  t.host.load_page(shell::kMainWindow);
  ASSERT_TRUE(pump_until(t.host, [&] { return a.heard_nothing(); }));
  EXPECT_FALSE(t.app->state<Tuner>()->session_open());
  EXPECT_TRUE(pump_until(t.host, [&] { return log_has(a.dir, "audio input: listening ended on desk mic"); }));
}

TEST(TunerInTheApp, AChosenInputIsSavedAndAnUnlistedOneRefused) {
  TunerApp a;
  auto& t = a.t;
  ASSERT_TRUE(t.setup());
  EXPECT_EQ(show(t.call("tuner_choose_input", {{"id", "null:gone"}})), "rejected: no such input device");
  // Checked before any valid choice is made, since the accepted one below creates this very file.
  EXPECT_FALSE(std::filesystem::exists(a.dir.path() / "config" / "audio-input.json"));

  const auto chosen = t.call("tuner_choose_input", {{"id", "null:desk"}});
  ASSERT_EQ(chosen.kind, shell::Answer::Kind::Json) << show(chosen);
  EXPECT_EQ(chosen.json["chosen"].dump(), R"({"id":"null:desk","name":"desk mic"})");
  EXPECT_EQ(slurp(a.dir.path() / "config" / "audio-input.json"),
            "{\n  \"device\": {\n    \"id\": \"null:desk\",\n    \"name\": \"desk mic\"\n  }\n}");
  EXPECT_EQ(show(t.call("tuner_stop")), "null");  // no session: nothing to end
}

TEST(TunerInTheApp, TheExitSequenceEndsTheSessionFirst) {
  TunerApp a;
  auto& t = a.t;
  ASSERT_TRUE(t.setup());
  ASSERT_EQ(t.call("tuner_start").kind, shell::Answer::Kind::Json);
  ASSERT_TRUE(pump_until(t.host, [&] { return a.heard("null:desk"); }));
  run_exit_sequence(*t.app);
  // Read straight after the call with no pumping in between, so the session must be closed within
  // the sequence itself and not by work left on the queue.
  EXPECT_FALSE(t.app->state<Tuner>()->session_open());
}

TEST(TunerInTheApp, OpeningTheSoundSettingsSaysWhyItFailed) {
  TempDir dir;
  const char* old = std::getenv("PATH");
  // Copied because the pointer from `getenv` may no longer be valid once `setenv` changes the
  // variable.
  const std::string saved = old ? old : "";
  setenv("PATH", (dir.path() / "empty").c_str(), 1);  // neither settings program is found
  const Status st = open_sound_settings();
  // Put back before the assertions: a failing ASSERT leaves the function at once and would pass
  // the changed PATH on to later tests.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quav::app
