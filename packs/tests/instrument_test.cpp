/*
 * Checks the path from a read pack to what the sampler plays: sample paths are split into runs,
 * each run is decoded by a worker, SFZ regions become sampler regions, and a drum kit gets its key
 * map. The load tests write a real pack folder through Loaded, which reads it once, and then load
 * instrument 0 with options that set the processor count or replace the way workers start. The key
 * map tests need no files, since build_kit_key_map works from a table of 128 flags alone.
 */
#include "packs/instrument.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <system_error>

#include "engine/engine.hpp"
#include "packs/tests/fixtures.hpp"

namespace quav::packs {
namespace {

using testing::PackFolder;

// A read pack with one instrument of the given SFZ text and role; every sample it names (as
// a.wav, b.wav, ...) holds `frames` frames.
struct Loaded {
  // Declared before pack, so it is destroyed after it. The folder has to last until the loads are
  // done, because the WAV files are opened again then: one removed after read_pack makes the load
  // fail.
  test_support::TempDir dir;
  Result<Pack> pack = err("not read");

  Loaded(const std::string& sfz, const std::string& role = "electric", std::size_t samples = 3,
         std::size_t frames = 500) {
    PackFolder p(dir / "pack");
    // Sample i starts its ramp at i and climbs by 37, so its second frame is i + 37: 37 for a.wav,
    // 38 for b.wav. That value tells the samples apart after decoding.
    for (std::size_t i = 0; i < samples; ++i)
      p.file("inst/" + std::string(1, static_cast<char>('a' + i)) + ".wav",
             testing::ramp_wav(frames, static_cast<std::int64_t>(i)));
    p.manifest(testing::one_instrument("p", role, "inst/inst.sfz")).file("inst/inst.sfz", sfz);
    pack = read_pack(p.path());
    EXPECT_TRUE(pack.ok()) << pack.error();
  }
  // A failed load is recorded and comes back as null, because ASSERT needs a function returning
  // void. Callers must therefore ASSERT on the pointer before they use it.
  std::shared_ptr<const LoadedInstrument> load(LoadOptions options = {}) {
    auto r = load_instrument_samples(*pack, 0, options);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : nullptr;
  }
};

// The paths are all equal on purpose: the split goes by count and does not merge duplicates.
std::vector<std::size_t> run_sizes(std::size_t n, unsigned processors) {
  std::vector<std::string> paths(n, "x");
  std::vector<std::size_t> out;
  for (auto run : split_into_runs(paths, processors)) out.push_back(run.size());
  return out;
}

TEST(SplitIntoRuns, OneConsecutiveRunPerProcessorAtMost) {
  // A run's length is the file count divided by the processors, rounded up: 10 over 4 gives 3, and
  // the last run takes the 1 left over. By the same rounding, 9 files over 4 processors fill only
  // 3 runs.
  EXPECT_EQ(run_sizes(10, 4), (std::vector<std::size_t>{3, 3, 3, 1}));
  EXPECT_EQ(run_sizes(3, 8), (std::vector<std::size_t>{1, 1, 1}));
  EXPECT_EQ(run_sizes(9, 0), (std::vector<std::size_t>{3, 3, 3}));  // none reported: taken as 4
  EXPECT_EQ(run_sizes(8, 8), std::vector<std::size_t>(8, 1));
  EXPECT_TRUE(run_sizes(0, 4).empty());
}

TEST(LoadInstrumentSamples, DecodesEachFileOnceOnAsManyWorkersAsRuns) {
  std::string sfz;
  for (int i = 0; i < 10; ++i)
    sfz +=
        "<region> sample=" + std::string(1, static_cast<char>('a' + i)) + ".wav key=" + std::to_string(40 + i) + "\n";
  // An eleventh region that names the first file again, so regions and samples differ in number.
  sfz += "<region> sample=a.wav key=90\n";
  Loaded l(sfz, "electric", 10);
  std::atomic<int> started{0};
  LoadOptions o;
  o.processors = 4;
  o.start_worker = [&](std::function<void()> body) {
    ++started;
    return std::jthread(std::move(body));
  };
  auto inst = l.load(o);
  ASSERT_TRUE(inst);
  // Ten distinct files on 4 processors make runs of 3, 3, 3 and 1, with one worker for each.
  EXPECT_EQ(started.load(), 4);
  ASSERT_EQ(inst->samples.size(), 10u);
  ASSERT_EQ(inst->regions.size(), 11u);
  EXPECT_EQ(inst->regions[10].sample, 0u);  // the same file: the same decoded sample
  // Index and content must both match, whichever worker happens to finish first.
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(inst->regions[i].sample, i);
    EXPECT_EQ(inst->samples[i].frames[1], static_cast<std::int16_t>(i + 37)) << "samples follow the path order";
  }
  EXPECT_FALSE(inst->kit.has_value());
}

TEST(LoadInstrumentSamples, ARefusedWorkerFailsTheLoadAfterTheStartedOnesEnded) {
  Loaded l("<region> sample=a.wav key=1\n<region> sample=b.wav key=2\n<region> sample=c.wav key=3\n");
  std::atomic<int> started{0}, finished{0};
  LoadOptions refuse;
  refuse.processors = 3;
  refuse.start_worker = [&](std::function<void()> body) {
    // std::jthread throws this same error when the system can give no more threads. The load has
    // to turn it into an error result instead of letting it escape.
    if (++started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    // The body is copied into the thread's function, because the parameter is gone once
    // start_worker returns.
    return std::jthread([&finished, body] {
      body();
      ++finished;
    });
  };
  auto r = load_instrument_samples(*l.pack, 0, refuse);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "A sample decoder could not be started");
  // The second start throws and no third worker is run, which leaves one. The count rises only
  // after a body has ended, so reading 1 here also relies on the load having waited for that
  // worker.
  EXPECT_EQ(finished.load(), 1);

  LoadOptions vanish;  // a worker that ends without handing back its run
  vanish.processors = 3;
  vanish.start_worker = [](std::function<void()>) { return std::jthread([] {}); };
  auto v = load_instrument_samples(*l.pack, 0, vanish);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "A sample decoder failed");
}

TEST(LoadInstrumentSamples, TheFirstFailingRunDecidesAndNothingIsKept) {
  Loaded l("<region> sample=a.wav key=1\n<region> sample=b.wav key=2\n<region> sample=c.wav key=3\n");
  // The damage is done after Loaded has read the pack, so it is the load that meets it. Three
  // processors give each file its own run: b.wav and c.wav both fail, and the error of the earlier
  // run must win.
  std::filesystem::remove(l.dir / "pack/inst/b.wav");
  testing::write_file(l.dir / "pack/inst/c.wav", "RIFF junk");
  LoadOptions o;
  o.processors = 3;
  auto r = load_instrument_samples(*l.pack, 0, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Sample cannot be read: b.wav (No such file or directory)");
  // The pack has one instrument, at index 0, so 1 is the first index out of range.
  EXPECT_EQ(load_instrument_samples(*l.pack, 1).error(), "No such instrument");
}

// Controllers 102, 103 and 104 select the string, technique and stroke. A bound left out takes the
// end of its range: hicc102=3 alone gives strings 0 to 3, and locc104=1 alone gives strokes 1 to
// 127.
TEST(LoadInstrumentSamples, FillsTheSamplerRegionFromTheSfzRegion) {
  Loaded l(
      "<region> sample=a.wav lokey=30 hikey=50 pitch_keycenter=45 lovel=10 hivel=100 tune=-30 offset=12 volume=-6 "
      "ampeg_release=0.4 locc103=2 hicc103=4 hicc102=3 locc104=1 trigger=release\n<region> sample=b.wav\n");
  auto inst = l.load();
  ASSERT_TRUE(inst);
  const auto& r = inst->regions[0];
  EXPECT_EQ(std::tuple(r.key_lo, r.key_hi, r.pitch_center, r.velocity_lo, r.velocity_hi),
            std::tuple(30, 50, 45, 10, 100));
  EXPECT_EQ(r.tune, -30);
  EXPECT_EQ(r.offset, 12u);
  // Decibels become a linear factor: -6 dB is 10 to the power -0.3, about 0.501.
  EXPECT_NEAR(r.gain, std::pow(10.0, -6.0 / 20), 1e-6);
  EXPECT_FLOAT_EQ(r.release, 0.4f);
  EXPECT_EQ(std::tuple(r.technique_lo, r.technique_hi), std::tuple(2, 4));
  EXPECT_EQ(std::tuple(r.has_string_range, r.string_lo, r.string_hi), std::tuple(1, 0, 3));
  EXPECT_EQ(std::tuple(r.has_stroke_range, r.stroke_lo, r.stroke_hi), std::tuple(1, 1, 127));
  EXPECT_EQ(r.release_trigger, 1);
  // The second region names only its sample, so these are the defaults. The lowest velocity is 1,
  // not 0.
  const auto& plain = inst->regions[1];
  EXPECT_EQ(std::tuple(plain.technique_lo, plain.technique_hi, plain.has_string_range, plain.has_stroke_range,
                       plain.release_trigger),
            std::tuple(0, 0, 0, 0, 0));
  EXPECT_EQ(plain.velocity_lo, 1);
  EXPECT_EQ(plain.gain, 1.0f);
  EXPECT_EQ(plain.release, 0.0f);
}

// The SFZ loop_end is the last frame of the loop, while the sampler's is the one after it, so 99
// becomes 100. Adding that 1 in 32 bits would turn 4294967295 into 0 and lose the loop. A loop
// also needs a looping loop_mode and a given loop_end.
TEST(LoadInstrumentSamples, LoopsEndInsideTheirSampleAndTheLargestLoopEndDoesNotWrap) {
  struct Case {
    const char* opcodes;
    std::uint32_t on, start, end;
  };
  const Case cases[] = {
      {"loop_mode=loop_continuous loop_start=10 loop_end=99", 1, 10, 100},
      {"loop_mode=loop_sustain loop_start=100 loop_end=99", 0, 0, 0},               // 100 is not below 100
      {"loop_mode=loop_continuous loop_start=10 loop_end=9999", 1, 10, 500},        // cut to the sample's 500 frames
      {"loop_mode=loop_continuous loop_start=10 loop_end=4294967295", 1, 10, 500},  // + 1 in 64 bits
      {"loop_mode=loop_continuous loop_start=10", 0, 0, 0},
      {"loop_mode=one_shot loop_start=10 loop_end=99", 0, 0, 0},
      {"loop_start=10 loop_end=99", 0, 0, 0},
  };
  for (const Case& c : cases) {
    Loaded l(std::string("<region> sample=a.wav ") + c.opcodes, "electric", 1);
    auto inst = l.load();
    ASSERT_TRUE(inst) << c.opcodes;
    const auto& r = inst->regions[0];
    EXPECT_EQ(r.loop_on, c.on) << c.opcodes;
    if (c.on) {
      EXPECT_EQ(std::pair(r.loop_start, r.loop_end), std::pair(c.start, c.end)) << c.opcodes;
    }
  }
}

// Regions alike but for lorand form one group, and their positions follow lorand, not file order:
// 0.66, 0 and 0.33 become 3, 1 and 2. The hivel=90 region has another velocity range, so it stands
// alone. Equal lorand values share a position, though the size still counts all three regions.
// Explicit seq values are taken as given but capped at 255, so 300 and 301 both become 255.
TEST(LoadInstrumentSamples, RoundRobinGroupsAndPositions) {
  Loaded l(
      "<group> key=40 <region> sample=a.wav lorand=0.66 hirand=1\n<region> sample=b.wav lorand=0 hirand=0.33\n"
      "<region> sample=c.wav lorand=0.33 hirand=0.66\n<region> sample=a.wav lorand=0 hivel=90\n"
      "<group> key=50 <region> sample=a.wav lorand=0.5 <region> sample=b.wav lorand=0.5 <region> sample=c.wav "
      "lorand=0.1\n"
      "<group> key=60 <region> sample=a.wav seq_length=4 seq_position=2\n<region> sample=b.wav seq_length=300 "
      "seq_position=301\n"
      "<region> sample=c.wav\n");
  auto inst = l.load();
  ASSERT_TRUE(inst);
  std::vector<std::pair<int, int>> rr;
  for (const auto& r : inst->regions) rr.emplace_back(r.round_robin_size, r.round_robin_position);
  EXPECT_EQ(rr, (std::vector<std::pair<int, int>>{
                    {3, 3}, {3, 1}, {3, 2}, {1, 1}, {3, 2}, {3, 2}, {3, 1}, {4, 2}, {255, 255}, {1, 1}}));
}

TEST(LoadInstrumentSamples, AKitMapsMissingDrumsToTheirSubstitutes) {
  Loaded l(
      "<region> sample=a.wav key=36\n<region> sample=b.wav key=38\n<region> sample=c.wav key=42\n"
      "<region> sample=a.wav key=49 trigger=release\n",
      "drums");
  auto inst = l.load();
  ASSERT_TRUE(inst && inst->kit);
  const auto& kit = *inst->kit;
  // Gives the key that sounds for a pressed key, or -1 for silence, so one comparison covers both
  // fields.
  const auto plays = [&](int key) { return kit[key].plays ? kit[key].key : -1; };
  for (int k : {36, 38, 42}) EXPECT_EQ(plays(k), k);
  EXPECT_EQ(plays(35), 36);
  for (int k : {37, 39, 40}) EXPECT_EQ(plays(k), 38) << k;
  for (int k : {44, 46, 22, 26}) EXPECT_EQ(plays(k), 42) << k;
  for (int k : {41, 43, 45, 47, 48, 50, 49, 57, 51, 0, 127})
    EXPECT_EQ(plays(k), -1) << k;  // a release region plays no key
}

TEST(BuildKitKeyMap, SubstitutesCountOnlyByTheirOwnRegions) {
  std::array<bool, 128> plays{};
  const auto none = build_kit_key_map(plays);
  EXPECT_EQ(std::count_if(none.begin(), none.end(), [](auto e) { return e.plays; }), 0);
  plays[40] = true;  // 38 borrows 40; 37 and 39 prefer 38, which plays only by substitution, so they take 40 directly
  const auto map = build_kit_key_map(plays);
  EXPECT_EQ(map[38].key, 40);
  EXPECT_EQ(map[37].key, 40);
  EXPECT_EQ(map[39].key, 40);
  EXPECT_EQ(map[36].plays, 0);
  // The table is cleared first, or key 40 would still count as playing.
  plays = {};
  plays[57] = true;  // 49 takes 57; 52 and 55 go through their own lists
  const auto cymbals = build_kit_key_map(plays);
  EXPECT_EQ(cymbals[49].key, 57);
  EXPECT_EQ(cymbals[52].key, 57);
  EXPECT_EQ(cymbals[55].key, 57);
}

TEST(BuildKitKeyMap, GivesTheEnginesBuiltInDrumsTheirMap) {
  std::array<bool, 128> builtin{};
  for (int k : {36, 38, 42, 46, 49}) builtin[static_cast<std::size_t>(k)] = true;
  const auto ours = build_kit_key_map(builtin);
  const auto engines = engine::default_drum_key_map();
  for (std::size_t k = 0; k < 128; ++k) {
    EXPECT_EQ(ours[k].plays != 0, engines[k].first) << k;
    // The target key is compared only where a drum sounds, as it means nothing for a silent key.
    if (engines[k].first) {
      EXPECT_EQ(ours[k].key, engines[k].second) << k;
    }
  }
}

}  // namespace
}  // namespace quav::packs
