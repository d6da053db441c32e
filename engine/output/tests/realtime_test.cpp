// The render path as the output layer wires it (device callback, latency figures, engine
// period) neither allocates nor locks once the stream runs.
#include <gtest/gtest.h>

#include "base/test_support/realtime_counter.hpp"
#include "engine/output/tests/support.hpp"

namespace quav::engine::output {
namespace {

// The rig's null backend with each period's data callback marked as the audio thread, so that
// the test double's own bookkeeping around a period stays out of the count.
class MarkedBackend : public testing::ForwardingBackend {
 public:
  using ForwardingBackend::ForwardingBackend;
  Result<std::unique_ptr<audio_io::OutputStream>> open_output(const std::string& id,
                                                              const audio_io::StreamConfig& config,
                                                              audio_io::DataCallback data,
                                                              audio_io::ErrorCallback error) override {
    return inner_->open_output(id, config, quav::test_support::on_audio_thread(std::move(data)), std::move(error));
  }
};

class Quiet : public GmSynthesizer {
 public:
  void midi(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override {}
  void set_channel_gain(std::uint8_t, float) override {}
  void fade_channel(std::uint8_t, std::uint32_t) override {}
  void fade_all_voices(std::uint32_t) override {}
  void silence_voices() override {}
  void render(float* l, float* r, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) l[i] = r[i] = 0.01f;
  }
  std::size_t active_voices() const override { return 1; }
};

TEST(RenderPath, PeriodsNeitherAllocateNorLock) {
  testing::Rig rig;
  rig.backend->add_device(testing::device("desk"));
  rig.backend->set_default("desk");
  AudioOutput::Options o;
  o.backend = std::make_shared<MarkedBackend>(rig.backend);
  o.saved_path = rig.saved_path();
  auto opened = AudioOutput::open(o);
  ASSERT_TRUE(opened.ok());
  rig.audio = std::move(opened.value());
  auto maker = std::make_shared<const SynthesizerMaker>([](std::uint32_t) -> Result<std::unique_ptr<GmSynthesizer>> {
    return std::unique_ptr<GmSynthesizer>(new Quiet());
  });
  auto bank = create_gm_bank(maker, 48000);
  ASSERT_TRUE(bank.ok());
  LoadRequest r;
  r.tempos = {TempoEntry{0, 120}};
  for (std::uint64_t t = 0; t < 960 * 8; t += 120) {
    r.events.push_back(PieceEvent{EventKind::NoteOn, static_cast<std::uint8_t>(t / 120 % 16), 60, 100, 0, t});
    r.events.push_back(PieceEvent{EventKind::NoteOff, static_cast<std::uint8_t>(t / 120 % 16), 60, 0, 0, t + 60});
  }
  r.clicks = {PieceClick{0, true}, PieceClick{960, false}, PieceClick{1920, false}};
  r.endTick = 960 * 8;
  auto piece = build_piece(std::move(r));
  ASSERT_TRUE(piece.ok());
  ASSERT_TRUE(rig.audio->send(EngineCommand::set_gm_bank(std::move(bank.value()))).ok());
  ASSERT_TRUE(rig.audio->send(EngineCommand::load_piece(std::make_unique<Piece>(std::move(piece.value())))).ok());
  ASSERT_TRUE(rig.audio->send(EngineCommand::set_click(1)).ok());
  ASSERT_TRUE(rig.audio->send(EngineCommand::play()).ok());
  rig.backend->step(1);  // applies the commands
  (void)rig.anchors();

  quav::test_support::reset_realtime_counts();
  rig.backend->step(300);  // 3 s at 48 kHz, through the notes, clicks and the piece's end
  EXPECT_EQ(quav::test_support::realtime_counts(), quav::test_support::RealtimeCounts{});
  EXPECT_GT(rig.anchors().size(), 10u);
}

}  // namespace
}  // namespace quav::engine::output
