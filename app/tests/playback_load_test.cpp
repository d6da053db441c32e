// Loading pieces: the texts of a piece that does not build, the generations by which the newest
// load wins, and a whole run on the null device layer from load to anchors and sounding notes.
#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "app/playback/commands.hpp"
#include "app/sounds/sounds.hpp"
#include "app/startup_settings.hpp"
#include "app/tests/fixture.hpp"
#include "engine/audio_io/null_backend.hpp"
#include "engine/engine_state.hpp"

namespace quav::app {
namespace {

using engine::CommandKind;
using engine::EngineCommand;
using testing::show;
using testing::TempDir;
using testing::TestApp;

// Records the end tick of every piece queued (the tests use it to tell loads apart).
class PiecePort : public AudioOutputPort {
 public:
  std::string description() const override { return "Pieces · 48000 Hz · buffer 128"; }
  // Only LoadPiece commands leave a trace; other kinds are accepted and ignored. The `full` check
  // comes first, so a refused piece is never recorded and `pieces` holds exactly what was
  // accepted, in push order.
  Status push_locked(EngineCommand c) override {
    std::lock_guard lock(mu);
    if (full) return err(kEngineQueueFull);
    if (c.kind == CommandKind::LoadPiece) pieces.push_back(c.object.get<engine::Piece>()->endTick);
    return {};
  }
  std::mutex mu;
  std::vector<std::uint64_t> pieces;
  bool full = false;
};

// Runs the app with a PiecePort in place of the real audio output. `dir` is declared before `t`
// because the app is built on its path, and members are destroyed in reverse, so the directory
// outlives the app. `port` does not own its target and stays null until the app opens its audio.
struct Loads {
  TempDir dir;
  TestApp t{dir.path()};
  PiecePort* port = nullptr;

  Loads() {
    // Set before setup(), so that an open from then on gets the recording port. The lambda holds
    // `this`, so the fixture has to stay where it was built.
    t.app->services().open_audio = [this](const SavedOutput&) -> Result<std::unique_ptr<AudioOutputPort>> {
      auto p = std::make_unique<PiecePort>();
      // The raw pointer has to be taken before the move below, which leaves `p` empty.
      port = p.get();
      return std::unique_ptr<AudioOutputPort>(std::move(p));
    };
    EXPECT_TRUE(t.setup());
  }
  // Splices `piece` into the arguments as raw JSON, which lets a test send the array form or a
  // wrongly typed field. Blocks until the command answers and returns the answer as text: "null"
  // on success, otherwise "rejected: " and the reason.
  std::string load(const std::string& piece, std::uint64_t generation) {
    const std::string args = R"({"piece":)" + piece + R"(,"generation":)" + std::to_string(generation) + "}";
    return show(TestApp::wait(t.host.invoke("engine_load", shell::CommandBody::json(args))));
  }
  std::uint64_t newest() { return t.app->state<PieceLoads>()->newest.load(); }
  std::string log() { return testing::slurp(dir.path() / "logs" / "Quavelin.log"); }
};

// A piece with these events (and tempos), ending at `end`.
std::string piece(const std::string& events, const std::string& tempos = "[[0,120]]", std::uint64_t end = 1920,
                  const std::string& extra = "") {
  // The arguments are pasted in unquoted, so `events` and `tempos` must be JSON arrays, and a
  // non-empty `extra` must begin with its own comma, as in `,"plucks":[...]`. `end` does double
  // duty as the mark by which PiecePort tells pieces apart.
  return R"({"ppq":960,"beatTicks":960,"endTick":)" + std::to_string(end) + R"(,"tempos":)" + tempos + R"(,"events":)" +
         events + R"(,"clicks":[[0,true],[960,false]],"passes":[0])" + extra + "}";
}

// `tail` lands after the last fixed element, so it too must bring its leading comma.
std::string pluck(std::uint64_t tick, std::uint64_t end, const std::string& tail = "") {
  return "[" + std::to_string(tick) + "," + std::to_string(end) + R"(,0,1,64,100,0,0,"start",1.0,false)" + tail + "]";
}

TEST(EngineLoad, PiecesThatDoNotBuildAnswerTheirText) {
  const std::string pre = "rejected: invalid args `piece` for command `engine_load`: ";
  // A tail for pluck() that adds two elements: a 0 and a list of 33 points, [0,1.5] up to
  // [32,1.5].
  std::string curve33 = ",0,[";
  for (int i = 0; i < 33; ++i) curve33 += std::string(i ? "," : "") + "[" + std::to_string(i) + ",1.5]";
  curve33 += "]";
  // The event rows show the channel as a field of its own: status 144 passes with channel 3, while
  // 145 (0x91) is unknown and channel 64 is invalid. Data is checked twice: 300 does not fit a
  // byte and fails the conversion, whereas 200 fits but exceeds 127 and fails as a message. Status
  // 224 takes one 14-bit value in the first data field, so 16383 passes, 16384 does not, and the
  // second field may hold 99.
  struct Case {
    std::string piece;
    std::string answer;
  } cases[] = {
      {piece("[]", "[[480,120]]"), "rejected: TempoMustStartAtTickZero"},
      {piece("[]", "[[960,90],[0,120]]"), "null"},
      {piece("[]", "[]"), "rejected: TempoMustStartAtTickZero"},
      {piece("[]", "[[0,0]]"), "rejected: InvalidBpm"},
      {piece("[[0,145,0,60,100]]"), "rejected: unknown MIDI status 0x91"},
      {piece("[[0,160,0,60,100]]"), "rejected: unknown MIDI status 0xa0"},
      {piece("[[0,144,0,300,100]]"), "rejected: data byte 300 out of range"},
      {piece("[[0,144,0,200,100]]"), "rejected: InvalidMessage"},
      {piece("[[0,144,64,60,100]]"), "rejected: InvalidMessage"},
      {piece("[[0,224,0,16383,0]]"), "null"},
      {piece("[[0,224,0,16384,0]]"), "rejected: InvalidMessage"},
      {piece("[[0,224,0,8192,99]]"), "null"},
      {piece("[[0,144,3,60,0]]"), "null"},
      {piece("[]", "[[0,120]]", 0, R"(,"plucks":[)" + pluck(960, 960) + "]"), "null"},
      {piece("[]", "[[0,120]]", 0, R"(,"plucks":[)" + pluck(960, 959) + "]"), "rejected: InvalidPluck"},
      {piece("[]", "[[0,120]]", 0, R"(,"plucks":[)" + pluck(0, 10, curve33) + "]"), "rejected: InvalidPluck"},
      {piece("[]", "[[0,120]]", 0, R"(,"plucks":[],"sampled":[[64,0]])"), "rejected: InvalidMessage"},
      // The first failing check wins, whatever else is wrong.
      {R"({"ppq":0,"beatTicks":960,"endTick":0,"tempos":[[480,0]],"events":[],"clicks":[],"passes":[]})",
       "rejected: ZeroResolution"},
      // The array form, with the last two left off.
      {R"([960,960,0,[[0,100]],[],[],[]])", "null"},
      // Reading errors carry the argument's name.
      {R"({"ppq":960,"beatTicks":960,"endTick":0,"events":[],"clicks":[],"passes":[]})",
       pre + "missing field `tempos`"},
      {piece("[[0,256,0,60,100]]"), pre + "invalid value: integer `256`, expected u8"},
      {piece("[[0,144,0,70000,100]]"), pre + "invalid value: integer `70000`, expected u16"},
      {piece("[[0.5,144,0,60,100]]"), pre + "invalid value: floating point `0.5`, expected u64"},
      {R"([960,960,0,[[0,100]],[],[]])", pre + "invalid length 6, expected an engine piece"},
      // The whole piece is read before its events are converted.
      {R"({"ppq":960,"beatTicks":960,"endTick":0,"tempos":[[0,120]],"events":[[0,160,0,60,100]],"clicks":[[0,1]],"passes":[]})",
       pre + "invalid type: integer `1`, expected a boolean"},
  };
  Loads l;
  std::uint64_t generation = 100;
  // Each case gets a higher generation than the last, starting at 101. A superseded load also
  // answers "null", so reusing a number could let a "null" case pass without its piece being
  // accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    EXPECT_EQ(l.load(c.piece, ++generation), c.answer);
  }
}

// Pins the order of three stages: read the arguments, count the generation, then convert and
// build. Failing in the first leaves `newest` alone; failing later has already raised it.
TEST(EngineLoad, TheGenerationIsCountedBeforeThePieceIsCheckedButNotBeforeItIsRead) {
  Loads l;
  ASSERT_EQ(l.load(piece("[]"), 10), "null");
  EXPECT_EQ(l.newest(), 10u);
  // Unreadable: not counted.
  EXPECT_NE(l.load(piece("[[0,256,0,60,100]]"), 20), "null");
  EXPECT_NE(l.load(R"({"ppq":960})", 21), "null");
  EXPECT_EQ(l.newest(), 10u);
  // Readable but failing conversion or the build: counted.
  EXPECT_EQ(l.load(piece("[[0,160,0,60,100]]"), 22), "rejected: unknown MIDI status 0xa0");
  EXPECT_EQ(l.newest(), 22u);
  EXPECT_EQ(l.load(piece("[]", "[[5,120]]"), 23), "rejected: TempoMustStartAtTickZero");
  EXPECT_EQ(l.newest(), 23u);
  // A generation that is no u64 is refused before anything happens.
  EXPECT_EQ(show(TestApp::wait(l.t.host.invoke(
                "engine_load", shell::CommandBody::json(R"({"piece":)" + piece("[]") + R"(,"generation":-1})")))),
            "rejected: invalid args `generation` for command `engine_load`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(l.newest(), 23u);
  // Only the first load got as far as the queue; 1920 is piece()'s default end tick.
  EXPECT_EQ(l.port->pieces, std::vector<std::uint64_t>{1920});
}

// End ticks are a thousand times the generation in the first four loads, so 6000 in the port means
// generation 6.
TEST(EngineLoad, AnOlderLoadFinishingLaterIsDropped) {
  Loads l;
  ASSERT_EQ(l.load(piece("[]", "[[0,120]]", 6000), 6), "null");
  // 5 was sent before 6 but finishes after it: dropped, and still answered null.
  EXPECT_EQ(l.load(piece("[]", "[[0,120]]", 5000), 5), "null");
  // An invalid newer load still supersedes the older ones.
  EXPECT_EQ(l.load(piece("[]", "[[1,120]]", 8000), 8), "rejected: TempoMustStartAtTickZero");
  // This piece is valid, yet it is dropped: generation 8 was counted although its build failed.
  EXPECT_EQ(l.load(piece("[]", "[[0,120]]", 7000), 7), "null");
  EXPECT_EQ(l.port->pieces, std::vector<std::uint64_t>{6000});
  const std::string log = l.log();
  EXPECT_NE(log.find("INFO  quavelin_lib::playback: piece 5 dropped, a newer one was sent"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO  quavelin_lib::playback: piece 7 dropped, a newer one was sent"), std::string::npos) << log;
  // Falling behind by one is ordinary and logged at INFO; WARN is kept for the large gap tried at
  // the end.
  EXPECT_EQ(log.find("WARN  quavelin_lib::playback"), std::string::npos) << log;
  // A full queue answers so; the engine keeps its piece.
  l.port->full = true;
  EXPECT_EQ(l.load(piece("[]", "[[0,120]]", 9000), 9), "rejected: the engine's queue is full");
  // Has to be cleared before the next load, which is expected to be accepted.
  l.port->full = false;
  // A load a clock second below the newest: the page's clock went back across a reload.
  ASSERT_EQ(l.load(piece("[]", "[[0,120]]", 6000), 3'000'000), "null");
  // The gap of 2,000,000 changes only the log level: the load is still dropped and still answers
  // null.
  EXPECT_EQ(l.load(piece("[]", "[[0,120]]", 6000), 1'000'000), "null");
  EXPECT_NE(l.log().find("WARN  quavelin_lib::playback: piece 1000000 dropped far below the newest generation 3000000"),
            std::string::npos)
      << l.log();
}

// Each piece's end tick equals its generation, so the port's list can be read directly as the
// order in which generations were queued.
TEST(EngineLoad, RacingLoadsQueueOnlyEverNewerPiecesAndTheNewestLast) {
  Loads l;
  std::vector<std::uint64_t> generations(40);
  for (std::size_t i = 0; i < generations.size(); ++i) generations[i] = 1000 + i;
  // The fixed seed keeps the sending order the same from run to run; only the overlap of the tasks
  // varies.
  std::shuffle(generations.begin(), generations.end(), std::mt19937(7));
  std::vector<std::future<shell::Answer>> answers;
  for (std::uint64_t g : generations) {
    // Long enough a piece that building it takes a while, so the tasks overlap.
    std::string events = "[";
    // The 400 note-ons sit at ticks 0, 2, up to 798, below the smallest end tick of 1000.
    for (int k = 0; k < 400; ++k) events += std::string(k ? "," : "") + "[" + std::to_string(k * 2) + ",144,0,60,100]";
    events += "]";
    const std::string args =
        R"({"piece":)" + piece(events, "[[0,120]]", g) + R"(,"generation":)" + std::to_string(g) + "}";
    answers.push_back(l.t.host.invoke("engine_load", shell::CommandBody::json(args)));
  }
  // Dropped loads answer null as well, so this holds whichever tasks win. Waiting for every answer
  // also means no load is still pushing when `pieces` is copied below.
  for (auto& a : answers) EXPECT_EQ(show(TestApp::wait(std::move(a))), "null");
  const std::vector<std::uint64_t> queued = l.port->pieces;
  ASSERT_FALSE(queued.empty());
  // Sorted and without equal neighbours together mean strictly rising. The number of pieces queued
  // depends on timing, so it is not checked.
  EXPECT_TRUE(std::is_sorted(queued.begin(), queued.end()));
  EXPECT_EQ(std::adjacent_find(queued.begin(), queued.end()), queued.end());
  // Nothing is newer than 1039, so it can never be dropped and has to come last.
  EXPECT_EQ(queued.back(), 1039u);
  EXPECT_EQ(l.newest(), 1039u);
}

// ---- a whole run on the null device layer ----

const std::filesystem::path kSmallFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Uses the real engine port over a null backend, unlike Loads. The app sits behind a pointer
// because the resources must be on disk before it is constructed.
struct NullRun {
  TempDir dir;
  std::unique_ptr<TestApp> t;
  std::shared_ptr<audio_io::NullBackend> backend = std::make_shared<audio_io::NullBackend>();

  NullRun() {
    // The small General-MIDI font stands in for the shipped one.
    std::filesystem::create_directories(dir.path() / "resources" / "soundfont");
    // A symlink can be created even when its target is missing, so this constructor also works on
    // machines without the font; only the test that needs sound skips there.
    std::filesystem::create_symlink(kSmallFont, dir.path() / "resources" / "soundfont" / "FluidR3_GM.sf2");
    audio_io::NullDevice d;
    d.info = audio_io::DeviceInfo{"null:speakers", "Speakers", true, false};
    backend->add_device(d);
    backend->set_default("null:speakers");
    t = std::make_unique<TestApp>(dir.path());
    t->app->services().open_audio = [this](const SavedOutput&) {
      return open_engine_port(backend, dir.path() / "config" / "audio-output.json");
    };
    EXPECT_TRUE(t->setup());
  }
  std::string call(const std::string& name, const std::string& args) {
    return show(TestApp::wait(t->host.invoke(name, shell::CommandBody::json(args))));
  }
};

TEST(PlaybackRun, LoadPlayAnchorsAndGeneralMidiNotes) {
  if (!std::filesystem::exists(kSmallFont)) GTEST_SKIP() << "no " << kSmallFont;
  NullRun run;
  auto audio = run.t->app->state<Audio>();
  ASSERT_TRUE(audio && audio->engine_output());
  // Waits for the bank before playing, since the voices counted at the end come from its
  // synthesizer.
  ASSERT_EQ(audio->gm_bank_status->wait_for(std::chrono::seconds(20)), (GmBankOutcome{true, {}}));

  // Two seconds of A4 on a piano, from the start.
  ASSERT_EQ(run.call("engine_load", R"({"piece":)" +
                                        piece("[[0,192,0,0,0],[0,144,0,69,100],[3840,128,0,69,0]]", "[[0,120]]", 3840) +
                                        R"(,"generation":1})"),
            "null");
  // Read before play starts, as the reference point for the anchor's `heardAtMs`.
  const double before = run.t->call("engine_now_ms").json.get<double>();
  ASSERT_EQ(run.call("engine_play", "{}"), "null");

  // The forwarder sends the playing piece's anchors, stamped on the clock engine_now_ms reads.
  std::optional<nlohmann::ordered_json> playing;
  // Polls for about four seconds. Each pass rescans everything emitted so far and keeps
  // overwriting `playing`, so it ends on the latest match. Requiring `scoreMs` above 0 shows that
  // the position has really moved on from the start.
  for (int i = 0; i < 200 && !playing; ++i) {
    for (const auto& e : run.t->host.emitted_named("engine-anchor"))
      for (const auto& a : e.payload)
        if (a["source"] == "piece" && a["playing"] == true && a["scoreMs"].get<double>() > 0) playing = a;
    if (!playing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(playing) << "no playing anchor";
  // Fixes the number of fields in an anchor, so adding or removing one fails here.
  EXPECT_EQ(playing->size(), 12u);
  // A piece's anchors carry 0 and -1 here, where the metronome's carry a real tempo and beat.
  EXPECT_EQ((*playing)["bpm"], 0.0);
  EXPECT_EQ((*playing)["beat"], -1);
  EXPECT_EQ((*playing)["scale"], 1.0);
  // A wide window, from one second before to ten after, tolerates slow machines but still catches
  // a stamp taken from an unrelated clock.
  EXPECT_GT((*playing)["heardAtMs"].get<double>(), before - 1000);
  EXPECT_LT((*playing)["heardAtMs"].get<double>(), before + 10000);

  // The note reaches the General-MIDI bank that the loader installed.
  std::size_t voices = 0;
  // Polls for about a second, and has to catch the note while it sounds: 3840 ticks at 960 per
  // beat and 120 bpm last two seconds.
  for (int i = 0; i < 100 && voices == 0; ++i) {
    engine::EngineBlock& block = *audio->engine_output()->engine().block;
    // The engine's state is read only under the block's lock, which is released before the sleep
    // so that the engine is not held up. If no bank is set, `voices` stays 0.
    block.lock();
    if (const auto& bank = block.state().bank) voices = bank->synthesizers[0]->active_voices();
    block.unlock();
    if (voices == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(voices, 0u);
  EXPECT_NE(testing::slurp(run.dir.path() / "logs" / "Quavelin.log")
                .find("INFO  quavelin_lib::audio: General-MIDI bank loaded"),
            std::string::npos);
}

TEST(PlaybackRun, TheMetronomeReportsItsBeats) {
  NullRun run;
  ASSERT_EQ(
      run.call(
          "metronome_start",
          R"({"settings":{"bpm":240,"beats":3,"accents":[true],"subdivision":"none","sound":"click","skipPercent":0,"countIn":false}})"),
      "null");
  // The whole list of events is rescanned on each pass, so a set is used to absorb the repeats. At
  // 240 bpm a beat takes 250 ms, so three beats fit easily into the roughly six seconds of
  // polling.
  std::set<std::int64_t> beats;
  nlohmann::ordered_json onset;
  for (int i = 0; i < 300 && beats.size() < 3; ++i) {
    for (const auto& e : run.t->host.emitted_named("engine-anchor"))
      for (const auto& a : e.payload)
        if (a["source"] == "metronome" && a["onset"] == true) {
          beats.insert(a["beat"].get<std::int64_t>());
          onset = a;
        }
    if (beats.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Beats count from zero and wrap within the bar: with three beats a 3 must never appear.
  EXPECT_EQ(beats, (std::set<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(onset["bpm"], 240.0);
  EXPECT_EQ(onset["scale"], 1.0);
  EXPECT_EQ(onset["playing"], true);
  ASSERT_EQ(run.call("metronome_stop", "{}"), "null");
}

}  // namespace
}  // namespace quav::app
