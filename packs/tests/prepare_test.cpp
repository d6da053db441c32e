/*
 * Runs load_sounds on a real pack folder with a fake engine that records what is pushed. A request
 * passes through the caches, loads what they lack on worker threads, builds a sampler at the
 * engine's rate and pushes it, and the tests step in at those points: a touched file, a changed
 * rate, a newer request, a full queue. Two signs show whether a cache was hit: the count of
 * workers started and whether the same shared pointer comes back. The tests at the end cover
 * load_tone's memory use and the reading of the request's arguments.
 */
#include "packs/prepare.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <future>
#include <latch>
#include <thread>

#include "base/json.hpp"
#include "base/test_support/memory.hpp"
#include "packs/tests/engine_fake.hpp"
#include "packs/tests/fixtures.hpp"
#include "packs/tools/tone_files.hpp"

namespace quav::packs {
namespace {

namespace af = audio_files;
using nlohmann::json;
using testing::FakeEngine;
using testing::Logs;
using testing::PackFolder;

// A pack "gtrs" with the instruments a and b (two samples each) and a tone per case.
class Prepare : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  // Must stay below dir, since members are initialised in the order they are declared and this one
  // uses it.
  Sounds sounds{dir / "user", dir / "shipped"};
  FakeEngine engine;
  Logs logs;
  // Counts the threads started through options(). If it does not move over a prepare, no sample
  // was loaded from disk.
  std::atomic<int> workers{0};

  void SetUp() override { write_pack(dir / "shipped" / "Guitars", json::array()); }

  void write_pack(const std::filesystem::path& folder, const json& tones) {
    PackFolder p(folder);
    json m = testing::one_instrument("gtrs", "electric", "a.sfz", "a");
    m["instruments"].push_back({{"id", "b"}, {"name", "B"}, {"role", "bass"}, {"sfz", "b/b.sfz"}});
    m["tones"] = tones;
    p.manifest(m)
        .file("a.sfz", "<region> sample=s/a1.wav key=40\n<region> sample=s/a2.wav key=41\n")
        .wav("s/a1.wav")
        .wav("s/a2.wav");
    // Two regions share one sample file, so instrument b costs one worker and holds one sample.
    p.file("b/b.sfz", "<region> sample=b1.wav\n<region> sample=b1.wav lovel=100\n").wav("b/b1.wav");
  }

  PrepareOptions options() {
    PrepareOptions o;
    o.log = logs.fn();
    // Counts the start and then runs the body on a real thread, which the loader owns through the
    // returned jthread.
    o.load.start_worker = [this](std::function<void()> body) {
      ++workers;
      return std::jthread(std::move(body));
    };
    return o;
  }

  Result<SlotAnswers> prepare(std::vector<std::optional<SlotRequest>> slots, std::vector<ToneRequest> tones = {},
                              SoundOwner owner = SoundOwner::Tab, EngineLink* link = nullptr) {
    PrepareRequest r{std::move(slots), std::move(tones), owner};
    // A null link here means the fixture's engine. A test that wants no link at all has to call
    // load_sounds itself.
    return load_sounds(sounds, link ? link : &engine, r, options());
  }

  // Takes the lock just for the lookup. The returned copy of the pointer keeps the instrument
  // alive after a later prepare drops it from the cache, so tests can compare old and new.
  std::shared_ptr<const LoadedInstrument> cached(const std::string& id) {
    auto g = sounds.instrument_cache.lock();
    auto it = g->find({"gtrs", id});
    return it == g->end() ? nullptr : it->second.instrument;
  }
};

const SlotRequest kA{"gtrs", "a"}, kB{"gtrs", "b"};

TEST_F(Prepare, EverySlotIsAnsweredAndTheSamplerGetsOneInstrumentPerSlot) {
  // A slot that loads, an empty one, an unknown pack and an unknown instrument. Loaded and empty
  // both answer null; the other two answer with a reason, and the call as a whole still succeeds.
  auto r = prepare({kA, std::nullopt, SlotRequest{"nope", "x"}, SlotRequest{"gtrs", "zz"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(dump_json(slot_answers_json(*r)),
            R"([null,null,"The pack \"nope\" is missing","The pack has no instrument \"zz\""])");
  ASSERT_EQ(engine.pushes(), 1u);
  EXPECT_EQ(engine.kind(0), engine::CommandKind::SetSampler);
  const auto& s = engine.sampler(0);
  ASSERT_EQ(s.instrument_count(), 4u);
  EXPECT_EQ(s.instruments()[0]->regions.size(), 2u);
  // The empty slot and both failures get an instrument without regions, so that the sampler's
  // index stays equal to the slot's.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(s.instruments()[i]->regions.empty());
  EXPECT_EQ(s.rate(), 48000u);
  EXPECT_EQ(logs.texts(LogLevel::Error),
            (std::vector<std::string>{"instrument nope \u203a x not loaded: The pack \"nope\" is missing",
                                      "instrument gtrs \u203a zz not loaded: The pack has no instrument \"zz\""}));
  const auto info = logs.texts(LogLevel::Info);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_TRUE(info[0].starts_with("1 instruments loaded, tones on channels [], in ")) << info[0];
  EXPECT_EQ(engine.gm_waits.load(), 1);

  // A request without slots is still pushed, as a sampler with no instruments.
  auto none = prepare({});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(dump_json(slot_answers_json(*none)), "[]");
  EXPECT_EQ(engine.sampler(1).instrument_count(), 0u);
}

TEST_F(Prepare, CachedInstrumentsAreSharedAndATouchedFileLoadsAgain) {
  ASSERT_TRUE(prepare({kA, kA, kB}).ok());
  EXPECT_EQ(workers.load(), 3);  // a's two files and b's one, a loaded once for both slots
  const auto a = cached("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(engine.sampler(0).instruments()[0], a);
  EXPECT_EQ(engine.sampler(0).instruments()[1], a);
  EXPECT_EQ(cached("b")->samples.size(), 1u);

  // The slots are swapped, which must not matter: the cache goes by pack and instrument, not by
  // position.
  ASSERT_TRUE(prepare({kB, kA}).ok());
  EXPECT_EQ(workers.load(), 3);  // both hits
  EXPECT_EQ(engine.sampler(1).instruments()[1], a);

  const auto sample = dir / "shipped/Guitars/s/a2.wav";
  // Sets the file's times to a fixed later second and leaves its content alone, so the times are
  // what makes the cached entry stale.
  const struct timeval later[2] = {{1'800'000'000, 0}, {1'800'000'000, 0}};
  ASSERT_EQ(utimes(sample.c_str(), later), 0);
  ASSERT_TRUE(prepare({kA}).ok());
  // Three before plus two now: one touched file loads both samples of the instrument again,
  // because an entry is kept or replaced as a whole.
  EXPECT_EQ(workers.load(), 5);
  EXPECT_NE(cached("a"), a);
}

TEST_F(Prepare, EachOwnerKeepsWhatItUsesAndAFailedLoadDropsItsKey) {
  // Two owners, one instrument each. The Tab's request must not throw out what the Reference is
  // using.
  ASSERT_TRUE(prepare({kA}, {}, SoundOwner::Reference).ok());
  ASSERT_TRUE(prepare({kB}, {}, SoundOwner::Tab).ok());
  EXPECT_TRUE(cached("a") && cached("b"));
  // The Tab now uses nothing, so b has no owner left and goes, while a is still held by the
  // Reference.
  ASSERT_TRUE(prepare({std::nullopt}, {}, SoundOwner::Tab).ok());
  EXPECT_TRUE(cached("a"));
  EXPECT_FALSE(cached("b"));
  // A request with no owner neither holds instruments nor releases those of others.
  ASSERT_TRUE(prepare({}, {}, SoundOwner::None).ok());
  EXPECT_TRUE(cached("a"));

  std::filesystem::remove(dir / "shipped/Guitars/s/a1.wav");  // the pack is broken now
  auto r = prepare({kA}, {}, SoundOwner::Reference);
  ASSERT_TRUE(r.ok());
  // With a sample gone the whole pack no longer reads, so its id cannot be found and the slot is
  // told that the pack is missing.
  EXPECT_EQ((*r)[0], "The pack \"gtrs\" is missing");
  EXPECT_FALSE(cached("a"));
}

TEST_F(Prepare, TheDrumKitsCacheServesAPrepareAndIsCopiedIntoTheInstrumentCache) {
  // The stamp is the one a prepare would compute for b now. The stored instrument is an empty one,
  // so finding this very pointer later proves that it came from the kit cache and not from disk.
  const auto stamp = instrument_cache_key(sounds.list(), "gtrs", "b");
  auto kit = empty_instrument();
  store_instrument(sounds.kit_cache, {"gtrs", "b"}, stamp, kit);
  ASSERT_TRUE(prepare({kB}).ok());
  EXPECT_EQ(workers.load(), 0);
  EXPECT_EQ(cached("b"), kit);
  // A prepare that uses nothing clears entries of the instrument cache, but must leave the kit
  // cache as it is.
  ASSERT_TRUE(prepare({}).ok());
  EXPECT_EQ(sounds.kit_cache.lock()->size(), 1u);
}

TEST_F(Prepare, WholeCallFailuresComeAfterTheLoadingIsCached) {
  // Calls load_sounds directly to pass a null link. The request fails, yet the instrument is
  // cached, so the next try does not load it again.
  auto no_output = load_sounds(sounds, nullptr, {{kA}, {}, SoundOwner::Tab}, options());
  ASSERT_FALSE(no_output.ok());
  EXPECT_EQ(no_output.error(), "no audio output");
  EXPECT_TRUE(cached("a"));

  // A rate of 0 stands for no open device. It is put back to a real rate below so that the full
  // queue is what fails next.
  engine.rate = 0;
  EXPECT_EQ(prepare({kA}).error(), "no output device");
  engine.rate = 44100;
  engine.full = true;
  EXPECT_EQ(prepare({kA}).error(), "the engine's queue is full");
  EXPECT_EQ(engine.pushes(), 0u);
}

TEST_F(Prepare, ARateChangeDuringTheBuildBuildsAgainAtTheNewRate) {
  write_pack(dir / "shipped" / "Guitars",
             json::array({{{"id", "room"}, {"name", "Room"}, {"use", "clean"}, {"reverb", {{"mix", 0.3}}}}}));
  // Runs during the push, after a sampler for 48000 has been built. The first push is therefore
  // refused for its rate, and the second attempt is built for 44100.
  engine.inside_push = [this] { engine.rate = 44100; };
  auto r = prepare({kA}, {{5, "gtrs", "room"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(engine.attempts, 2);
  ASSERT_EQ(engine.pushes(), 1u);
  EXPECT_EQ(engine.sampler(0).rate(), 44100u);
  ASSERT_TRUE(engine.sampler(0).strips().chains[5]);
  // The tone's chain depends on the rate as well, so it must be built again along with the
  // sampler.
  EXPECT_EQ(engine.sampler(0).strips().chains[5]->rate(), 44100u);

  // If the device disappears during the push, the request ends with an error and does not try
  // again.
  engine.inside_push = [this] { engine.rate = 0; };
  EXPECT_EQ(prepare({kA}).error(), "no output device");
}

TEST_F(Prepare, ANewerRequestSupersedesOneStillLoading) {
  // in_worker tells the test that the first request is loading, and release holds it there until
  // the second has finished.
  std::latch in_worker(1), release(1);
  PrepareOptions slow = options();
  slow.load.processors = 1;  // one worker, so the latch is counted down once
  slow.load.start_worker = [&](std::function<void()> body) {
    // body is copied because the parameter is gone once start_worker returns, while the thread is
    // still waiting on the latch.
    return std::jthread([&, body] {
      in_worker.count_down();
      release.wait();
      body();
    });
  };
  // The async policy matters: a deferred call would start at get(), and the wait on in_worker
  // would never end.
  auto first = std::async(std::launch::async, [&] {
    return load_sounds(sounds, &engine, {{kA}, {}, SoundOwner::Reference}, slow);
  });
  in_worker.wait();
  // Takes a newer generation and runs to its end while the first is held, so the first finds
  // itself outdated when it goes on.
  auto second = prepare({kB}, {}, SoundOwner::Tab);
  // Released before any assertion. Leaving the test with the worker still waiting would block in
  // the future's destructor.
  release.count_down();
  auto first_answer = first.get();
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_FALSE(first_answer.ok());
  EXPECT_EQ(first_answer.error(), "Another tab's sounds are being loaded");
  ASSERT_EQ(engine.pushes(), 1u);
  EXPECT_EQ(engine.sampler(0).instruments()[0], cached("b"));
  // The request that lost must not record its instruments as in use, or they would be held for
  // sounds that were never pushed.
  EXPECT_FALSE(sounds.in_use.lock()->contains(SoundOwner::Reference));

  // Superseded at the push itself: a rival takes a generation while the output lock is held.
  engine.inside_push = [this] { next_load_generation(sounds); };
  EXPECT_EQ(prepare({kA}).error(), "Another tab's sounds are being loaded");
  EXPECT_EQ(engine.pushes(), 1u);
}

class PrepareTones : public Prepare {
 protected:
  // Replaces the base SetUp and writes the pack with tones. The faulty ones have files that exist
  // and fields in range, so the pack itself reads and the faults appear when a tone is loaded or
  // built.
  void SetUp() override {
    json tones = json::array();
    const auto tone = [&](const char* id, json extra) {
      extra["id"] = id;
      extra["name"] = id;
      extra.emplace("use", "crunch");
      tones.push_back(extra);
    };
    tone("full", {{"amp", "t/amp.nam"}, {"cab", "t/cab.wav"}, {"eq", {{"low", 3}}}, {"output_db", -6}});
    tone("bare", {{"reverb", {{"mix", 0.5}, {"size", 0.5}}}});
    tone("array", {{"amp", "t/array.nam"}});
    tone("bom", {{"amp", "t/bom.nam"}});
    tone("latin1", {{"amp", "t/latin1.nam"}});
    tone("broken-model", {{"amp", "t/broken.nam"}});
    tone("silent-cab", {{"cab", "t/silent.wav"}});
    tone("aiff-cab", {{"cab", "t/cab.aiff"}});
    write_pack(dir / "shipped" / "Guitars", tones);
    PackFolder p(dir / "shipped" / "Guitars");
    const std::string amp = tone_files::crunch_amp_model();
    p.file("t/amp.nam", amp)
        .file("t/array.nam", "[1, 2]")
        .file("t/bom.nam", "\xEF\xBB\xBF" + amp)
        .file("t/latin1.nam", "{\"architecture\": \"\xE9\"}");
    // Enough to be taken for a model file, but without config and weights, so it loads and fails
    // later, when the chain is set up.
    p.file("t/broken.nam", R"({"architecture": "WaveNet", "version": "0.5.4"})");
    p.file("t/cab.wav", af::wav_file({3, 1, tone_files::kCabinetRate, 4, 32, false},
                                     af::float_data(tone_files::cabinet_response())));
    // One cabinet is a WAV file with no samples in it, the other is refused for its extension.
    p.file("t/silent.wav", af::wav_file({1, 1, 48000, 2, 16, false}, "")).file("t/cab.aiff", "FORM");
  }
};

TEST_F(PrepareTones, TonesGoOnTheirChannelsAndAFailingOneIsLeftOut) {
  auto r = prepare({kA}, {{0, "gtrs", "full"},
                          {63, "gtrs", "bare"},
                          {7, "gtrs", "array"},
                          {8, "gtrs", "bom"},
                          {9, "gtrs", "latin1"},
                          {10, "gtrs", "broken-model"},
                          {11, "gtrs", "silent-cab"},
                          {12, "gtrs", "aiff-cab"},
                          {13, "gtrs", "none"},
                          {14, "away", "full"}});
  ASSERT_TRUE(r.ok()) << r.error();
  // The answers cover slots alone. Tones that fail are reported in the log and do not fail the
  // call.
  EXPECT_EQ(dump_json(slot_answers_json(*r)), "[null]");
  const auto& strips = engine.sampler(0).strips();
  ASSERT_TRUE(strips.chains[0]);
  EXPECT_TRUE(strips.chains[0]->has_amp());
  EXPECT_GT(strips.chains[0]->cabinet_length(), 0u);
  ASSERT_TRUE(strips.chains[63]);
  EXPECT_FALSE(strips.chains[63]->has_amp());
  // Channels 7 to 14 are the eight faulty requests; they stay without a chain and do not disturb
  // the two good ones.
  for (int c = 7; c <= 14; ++c) EXPECT_FALSE(strips.chains[static_cast<std::size_t>(c)]) << c;
  // The order is that of the work, not of the channels: broken-model is on channel 10 but comes
  // last, because its fault shows while chains are set up, after the tones have been loaded.
  EXPECT_EQ(
      logs.texts(LogLevel::Error),
      (std::vector<std::string>{
          "tone gtrs \u203a array not loaded: Amp model is no Neural Amp Modeler file: t/array.nam",
          "tone gtrs \u203a bom not loaded: Amp model is no Neural Amp Modeler file: t/bom.nam",
          "tone gtrs \u203a latin1 not loaded: Amp model cannot be read: t/latin1.nam (the file is not valid UTF-8)",
          "tone gtrs \u203a silent-cab not loaded: Cabinet holds no sound: t/silent.wav",
          "tone gtrs \u203a aiff-cab not loaded: Cabinet cannot be read: t/cab.aiff (not a WAV, FLAC or Ogg file "
          "(.aiff))",
          "tone gtrs \u203a none not loaded: The pack has no tone \"none\"",
          "tone away \u203a full not loaded: The pack \"away\" is missing",
          "tone gtrs \u203a broken-model not set up: Amp model: the model's config or weights cannot be read",
      }));
  std::lock_guard lock(logs.mutex);
  EXPECT_EQ(std::get<1>(logs.lines[7]), "quavelin_lib::audio");
  EXPECT_TRUE(std::get<2>(logs.lines.back()).starts_with("1 instruments loaded, tones on channels [0, 63], in "));
}

TEST_F(PrepareTones, ATonesCacheEntryFollowsItsFilesAndATonelessToneIsCachedByTheManifest) {
  ASSERT_TRUE(prepare({}, {{0, "gtrs", "full"}, {1, "gtrs", "bare"}}).ok());
  std::shared_ptr<const LoadedTone> full, bare;
  {
    // The inner scope gives the lock back before the next prepare, which needs the same cache.
    auto g = sounds.tone_cache.lock();
    ASSERT_EQ(g->size(), 2u);
    full = g->at({"gtrs", "full"}).tone;
    bare = g->at({"gtrs", "bare"}).tone;
  }
  EXPECT_TRUE(full->settings->amp_model_json.has_value());
  EXPECT_FALSE(bare->settings->cabinet.has_value());
  EXPECT_FLOAT_EQ(bare->settings->reverb_mix, 0.5f);
  ASSERT_TRUE(prepare({}, {{0, "gtrs", "full"}, {1, "gtrs", "bare"}}).ok());
  EXPECT_EQ(sounds.tone_cache.lock()->at({"gtrs", "full"}).tone, full);
  const auto cab = dir / "shipped/Guitars/t/cab.wav";
  const struct timeval later[2] = {{1'800'000'000, 0}, {1'800'000'000, 0}};
  // Just the cabinet of "full" is touched. "bare" has no files of its own, so its entry must
  // survive.
  ASSERT_EQ(utimes(cab.c_str(), later), 0);
  ASSERT_TRUE(prepare({}, {{0, "gtrs", "full"}, {1, "gtrs", "bare"}}).ok());
  EXPECT_NE(sounds.tone_cache.lock()->at({"gtrs", "full"}).tone, full);
  EXPECT_EQ(sounds.tone_cache.lock()->at({"gtrs", "bare"}).tone, bare);
  // "full" is no longer asked for and leaves the cache, as unused instruments do.
  ASSERT_TRUE(prepare({}, {{1, "gtrs", "bare"}}).ok());
  EXPECT_FALSE(sounds.tone_cache.lock()->contains({"gtrs", "full"}));
}

// A tone's files cost about their own size: the amp model is only checked for being one here,
// and a cabinet whose header claims too long a response is refused before its body is read.
TEST(LoadTone, ALargeAmpModelCostsItsTextAndALongCabinetNothing) {
  test_support::TempDir dir;
  PackFolder p(dir / "pack");
  // 8,000,000 weights, 16 MB of text (a quarter under the sanitizer); that they do not fit the
  // config is for the build to say.
  std::string model = R"({"version": "0.5.0", "architecture": "LSTM", "config": {"num_layers": 1, "input_size": 1, )"
                      R"("hidden_size": 2}, "weights": [)";
  // Each weight is the two characters "0,", hence 4 * kLargeCount bytes for 2 * kLargeCount
  // weights.
  model.reserve(model.size() + 4 * test_support::kLargeCount + 2);
  for (int i = 0; i < 2 * test_support::kLargeCount; ++i) model += "0,";
  model.back() = ']';
  model += '}';
  p.file("big.nam", model);
  testing::write_sparse_wav(dir / "pack/long.wav", 64u << 20);
  json m = testing::one_instrument("t");
  // Without instruments the pack needs no instrument file or sample to read.
  m.erase("instruments");
  m["tones"] = {{{"id", "big"}, {"name", "Big"}, {"use", "clean"}, {"amp", "big.nam"}},
                {{"id", "long"}, {"name", "Long"}, {"use", "clean"}, {"cab", "long.wav"}}};
  p.manifest(m);
  auto pack = read_pack(p.path());
  ASSERT_TRUE(pack.ok()) << pack.error();

  Result<std::shared_ptr<const LoadedTone>> big = err("not run");
  const auto big_use = test_support::memory_use([&] { big = load_tone(*pack, pack->tones[0]); });
  ASSERT_TRUE(big.ok()) << big.error();
  // The model is kept as its text, unchanged, and is not yet turned into weights.
  EXPECT_EQ((*big)->settings->amp_model_json, model);
  EXPECT_LT(big_use.largest_allocation, model.size() + (64u << 10));
  // For the full 16 MB the limit is about 28 MB, so a second copy of the text or a parsed list of
  // the weights would go over it.
  EXPECT_LT(big_use.peak_growth.value_or(0), model.size() + model.size() / 4 + (8u << 20));

  Result<std::shared_ptr<const LoadedTone>> long_cab = err("not run");
  const auto long_use = test_support::memory_use([&] { long_cab = load_tone(*pack, pack->tones[1]); });
  ASSERT_FALSE(long_cab.ok());
  EXPECT_EQ(long_cab.error(), "Cabinet cannot be read: long.wav (longer than 120 s)");
  // Under 1 MiB, so no buffer of the size the header claims was set aside before the refusal.
  EXPECT_LT(long_use.largest_allocation, 1u << 20);
}

TEST(PrepareArguments, SlotsAndTonesInBothForms) {
  // An empty slot, the object form with an unknown key that is passed over, and the two-element
  // array form.
  auto slots = read_slots(json::parse(R"([null, {"pack": "p", "instrument": "i", "extra": 1}, ["q", "j"]])"));
  ASSERT_TRUE(slots.ok()) << slots.error();
  ASSERT_EQ(slots->size(), 3u);
  EXPECT_FALSE((*slots)[0]);
  EXPECT_EQ((*slots)[1]->instrument, "i");
  EXPECT_EQ((*slots)[2]->pack, "q");
  const json tone_list = json::parse(R"([{"channel": 63, "pack": "p", "tone": "t"}, [0, "q", "u"]])");
  auto tones = read_tone_slots(&tone_list);
  ASSERT_TRUE(tones.ok()) << tones.error();
  EXPECT_EQ((*tones)[0].channel, 63);
  EXPECT_EQ((*tones)[1].tone, "u");
  // No argument at all and a JSON null both mean no tones.
  EXPECT_TRUE(read_tone_slots(nullptr)->empty());
  const json null_tones = nullptr;
  EXPECT_TRUE(read_tone_slots(&null_tones)->empty());

  struct Case {
    // The JSON text to read; the second table puts tone lists in it.
    const char* slots;
    const char* error;
  };
  const Case bad_slots[] = {
      {R"({"pack": "p"})", "invalid type: map, expected a sequence"},
      {R"([{"pack": "p"}])", "missing field `instrument`"},
      {R"([["p"]])", "invalid length 1, expected a slot: {pack, instrument} or [pack, instrument]"},
      {R"([{"pack": 1, "instrument": "i"}])", "invalid type: integer `1`, expected a string"},
      {R"([5])", "invalid type: integer `5`, expected a slot: {pack, instrument} or [pack, instrument]"},
  };
  for (const Case& c : bad_slots) EXPECT_EQ(read_slots(json::parse(c.slots)).error(), c.error) << c.slots;
  // 256 is one past the largest u8. A channel must be an integer, so 1.5 is refused and not
  // rounded.
  const Case bad_tones[] = {
      {R"([[256, "p", "t"]])", "invalid value: integer `256`, expected u8"},
      {R"([{"channel": 1.5, "pack": "p", "tone": "t"}])", "invalid type: floating point `1.5`, expected u8"},
      {R"([{"channel": 1, "pack": "p"}])", "missing field `tone`"},
      {R"("x")", "invalid type: string \"x\", expected a sequence"},
  };
  for (const Case& c : bad_tones) {
    // Needs a name because read_tone_slots takes a pointer to the value.
    const json t = json::parse(c.slots);
    EXPECT_EQ(read_tone_slots(&t).error(), c.error) << c.slots;
  }
}

}  // namespace
}  // namespace quav::packs
