/*
 * Checks which kit the drum beats get and what happens when none can be set. Packs are written to
 * a temporary folder with a user and a shipped side, load_beats_kit runs against a fake engine,
 * and the outcome is read from four places: the engine's pushes, the log, the emitted events and
 * the kit cache. Each failure must leave one warning with its cause and emit no event.
 */
#include "packs/beats_kit.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "packs/prepare.hpp"
#include "packs/tests/engine_fake.hpp"
#include "packs/tests/fixtures.hpp"

namespace quav::packs {
namespace {

using testing::FakeEngine;
using testing::Logs;
using testing::PackFolder;

class BeatsKit : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  Sounds sounds{dir / "user", dir / "shipped"};
  FakeEngine engine;
  Logs logs;
  std::vector<std::string> events;
  std::atomic<int> workers{0};

  // The start of the path picks the side: "user/..." lands in the user folder, "shipped/..." in
  // the shipped one. The two samples matter to the worker count checked further down.
  void kit(const std::string& where, const std::string& id) {
    PackFolder p(dir / where);
    p.manifest(testing::one_instrument(id, "drums", "kit.sfz", "kit"))
        .file("kit.sfz", "<region> sample=k.wav key=36\n<region> sample=s.wav key=38\n")
        .wav("k.wav")
        .wav("s.wav");
  }
  BeatsKitHooks hooks() {
    BeatsKitHooks h;
    h.log = logs.fn();
    h.emit_beats_kit = [this](const std::string& id) { events.push_back(id); };
    // The body runs on a real thread, and the count taken before it shows whether anything was
    // decoded.
    h.load.start_worker = [this](std::function<void()> body) {
      ++workers;
      return std::jthread(std::move(body));
    };
    return h;
  }
  // With no warning or several it returns the count instead, so a failed comparison shows how many
  // there were.
  std::string warning() {
    const auto w = logs.texts(LogLevel::Warn);
    return w.size() == 1 ? w[0] : "(" + std::to_string(w.size()) + " warnings)";
  }
};

TEST_F(BeatsKit, TheFirstShippedKitPlaysTheBeatsAndTheFrontEndIsTold) {
  // Three packs must be passed over: the user's kit, the shipped guitars, which are no kit, and
  // the second shipped kit.
  kit("user/A user kit", "user-kit");
  PackFolder guitars(dir / "shipped/A guitars");
  testing::simple_pack(guitars, "guitars");
  kit("shipped/B kit", "kit-b");
  kit("shipped/C kit", "kit-c");
  EXPECT_EQ(dump_json(beats_kit_pack_json(sounds)), "null");
  load_beats_kit(sounds, &engine, hooks());
  ASSERT_EQ(engine.pushes(), 1u);
  EXPECT_EQ(engine.kind(0), engine::CommandKind::SetKit);
  const auto& kit_sampler = engine.sampler(0);
  ASSERT_EQ(kit_sampler.instrument_count(), 1u);
  EXPECT_TRUE(kit_sampler.instruments()[0]->is_kit());
  EXPECT_EQ(events, std::vector<std::string>{"kit-b"});
  EXPECT_EQ(dump_json(beats_kit_pack_json(sounds)), "\"kit-b\"");
  EXPECT_EQ(logs.texts(LogLevel::Info), std::vector<std::string>{"drum kit loaded for the drum beats"});
  {
    auto g = sounds.kit_cache.lock();
    ASSERT_EQ(g->size(), 1u);
    EXPECT_EQ(g->begin()->first, (SoundKey{"kit-b", "kit"}));
  }
  // A tab using the same kit takes it from there, and pruning the track sounds leaves it.
  const int decoded = workers.load();
  PrepareRequest r{{SlotRequest{"kit-b", "kit"}}, {}, SoundOwner::Tab};
  PrepareOptions o;
  o.load = hooks().load;
  ASSERT_TRUE(load_sounds(sounds, &engine, r, o).ok());
  // An unchanged count means the tab's request started no worker, so the kit was not decoded
  // again.
  EXPECT_EQ(workers.load(), decoded);
  ASSERT_TRUE(load_sounds(sounds, &engine, {{}, {}, SoundOwner::Tab}, o).ok());
  EXPECT_EQ(sounds.kit_cache.lock()->size(), 1u);
}

TEST_F(BeatsKit, AKitOnlyTheUserHasIsNeverUsed) {
  kit("user/Kit", "user-kit");
  load_beats_kit(sounds, &engine, hooks());
  EXPECT_EQ(warning(),
            "the drum beats play on the built-in drums, without their kit: no pack Quavelin ships has a drum kit");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(engine.pushes(), 0u);
  EXPECT_FALSE(beats_kit_pack(sounds));
}

TEST_F(BeatsKit, AKitThatWillNotDecodeLeavesTheBuiltInDrums) {
  kit("shipped/Kit", "kit");
  // The bytes have the RIFF and WAVE marks, so the file is taken for a WAV and fails only when its
  // format chunk is looked for.
  testing::write_file(dir / "shipped/Kit/s.wav", "RIFF....WAVEjunk");
  load_beats_kit(sounds, &engine, hooks());
  EXPECT_EQ(warning(),
            "the drum beats play on the built-in drums, without their kit: Sample cannot be decoded: s.wav (the WAV "
            "file has no format chunk)");
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(beats_kit_pack(sounds));
  EXPECT_TRUE(sounds.kit_cache.lock()->empty());
}

TEST_F(BeatsKit, WithoutAnOutputTheKitIsStillDecodedFirst) {
  kit("shipped/Kit", "kit");
  load_beats_kit(sounds, nullptr, hooks());
  // Two workers for two samples, though there is no engine to play them: the output is checked
  // after decoding.
  EXPECT_EQ(workers.load(), 2);
  EXPECT_EQ(warning(), "the drum beats play on the built-in drums, without their kit: no audio output");
  // A fake engine at rate 0 stands for an output with no device. The fresh log keeps the earlier
  // warning out of the comparison.
  engine.rate = 0;
  Logs again;
  BeatsKitHooks h = hooks();
  h.log = again.fn();
  load_beats_kit(sounds, &engine, h);
  EXPECT_EQ(again.texts(LogLevel::Warn),
            std::vector<std::string>{"the drum beats play on the built-in drums, without their kit: no output device"});
  engine.rate = 48000;
  // The rate is valid again, so only the full queue can refuse the kit.
  engine.full = true;
  Logs full;
  h.log = full.fn();
  load_beats_kit(sounds, &engine, h);
  EXPECT_EQ(full.texts(LogLevel::Warn),
            std::vector<std::string>{
                "the drum beats play on the built-in drums, without their kit: the engine's queue is full"});
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace quav::packs
