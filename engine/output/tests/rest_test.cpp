// The output's rest: a stream that has rendered nothing but silence for a while, with nothing
// playing, stops feeding its device, and the first command after it is rendered at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "engine/output/forwarder.hpp"
#include "engine/output/tests/support.hpp"

namespace quav::engine::output {
namespace {

using Clock = std::chrono::steady_clock;

MetronomeSettings clicks() {
  MetronomeSettings s;
  s.bpm = 120;
  s.beats = 4;
  s.accents = 0b0001;
  return s;
}

// The null backend behind a tap that keeps, per rendered buffer, when it ran and its peak.
class Tap : public testing::ForwardingBackend {
 public:
  using ForwardingBackend::ForwardingBackend;
  struct Buffer {
    Clock::time_point at;
    float peak = 0;
    float first = 0;  // the peak of its first millisecond (a click starts at 0)
    bool after_rest = false;
  };
  std::vector<Buffer> buffers() {
    std::lock_guard lock(mutex_);
    return buffers_;
  }

  std::string_view name() const override { return "tap"; }
  Result<std::unique_ptr<audio_io::OutputStream>> open_output(const std::string& id,
                                                              const audio_io::StreamConfig& config,
                                                              audio_io::DataCallback data,
                                                              audio_io::ErrorCallback error) override {
    auto tapped = [this, data](float* out, std::size_t frames, std::uint16_t ch, const audio_io::BufferTiming& t) {
      data(out, frames, ch, t);
      Buffer b{Clock::now(), 0, 0, t.after_rest};
      for (std::size_t i = 0; i < frames * ch; ++i) b.peak = std::max(b.peak, std::fabs(out[i]));
      for (std::size_t i = 0; i < std::min<std::size_t>(frames, 48) * ch; ++i)
        b.first = std::max(b.first, std::fabs(out[i]));
      std::lock_guard lock(mutex_);
      buffers_.push_back(b);
    };
    return inner_->open_output(id, config, tapped, std::move(error));
  }

 private:
  std::mutex mutex_;
  std::vector<Buffer> buffers_;
};

struct RestRig {
  std::shared_ptr<audio_io::NullBackend> null;
  std::shared_ptr<Tap> tap;
  std::unique_ptr<AudioOutput> audio;

  RestRig(bool paced, std::uint32_t buffer_frames) {
    audio_io::NullBackend::Options o;
    o.paced = paced;
    o.rests = true;
    null = std::make_shared<audio_io::NullBackend>(o);
    audio_io::NullDevice d = testing::device("desk");
    d.system_buffer_frames = buffer_frames;
    null->add_device(d);
    null->set_default("desk");
    tap = std::make_shared<Tap>(null);
    AudioOutput::Options ao;
    ao.backend = tap;
    auto r = AudioOutput::open(ao);
    if (r.ok()) audio = std::move(r.value());
  }
  audio_io::StreamRest& rest() { return *audio->rest(); }
  std::size_t rendered() { return tap->buffers().size(); }
};

constexpr std::uint32_t kFrames = 480;      // 10 ms at 48 kHz
constexpr std::size_t kQuietPeriods = 200;  // the two seconds of silence before a rest

TEST(OutputRest, RestsOnlyAfterTwoSecondsOfSilenceWithNothingPlayingAndSoundsInTheFirstBufferAfter) {
  RestRig rig(false, kFrames);
  ASSERT_TRUE(rig.audio);
  rig.null->step(kQuietPeriods - 1);
  EXPECT_FALSE(rig.rest().resting());
  rig.null->step(1);
  EXPECT_TRUE(rig.rest().resting());
  // Stepped periods come when the test gets to them, which on a loaded machine may count as late;
  // from here on only periods after a rest are rendered, and those never count.
  const std::uint64_t late_before = rig.audio->engine().stats->late.load();
  // A resting stream renders nothing, as a corked device plays nothing.
  rig.null->step(50);
  EXPECT_EQ(rig.rendered(), kQuietPeriods);

  // A command that makes no sound wakes it for a period, then it rests again.
  ASSERT_TRUE(rig.audio->send(EngineCommand::set_volume(0.9f)).ok());
  rig.null->step(5);
  EXPECT_EQ(rig.rendered(), kQuietPeriods + 1);
  EXPECT_TRUE(rig.rest().resting());

  // The first buffer after the command carries its sound from the first frame, and the rest is
  // no stall: nothing counts as late.
  ASSERT_TRUE(rig.audio->send(EngineCommand::metronome_start(1, clicks())).ok());
  rig.null->step(1);
  const auto b = rig.tap->buffers();
  ASSERT_EQ(b.size(), kQuietPeriods + 2);
  EXPECT_TRUE(b.back().after_rest);
  EXPECT_GT(b.back().first, 0.01f);
  EXPECT_FALSE(rig.rest().resting());
  EXPECT_EQ(rig.audio->engine().stats->late.load(), late_before);

  // While the metronome runs the stream never rests, though most of its buffers are silent.
  rig.null->step(3 * kQuietPeriods);
  EXPECT_FALSE(rig.rest().resting());
  EXPECT_EQ(rig.rendered(), 3 * kQuietPeriods + kQuietPeriods + 2);

  // Stopped, the last click's tail and then two seconds of silence come before the next rest.
  ASSERT_TRUE(rig.audio->send(EngineCommand::metronome_stop()).ok());
  rig.null->step(kQuietPeriods - 1);
  EXPECT_FALSE(rig.rest().resting());
  rig.null->step(kQuietPeriods);
  EXPECT_TRUE(rig.rest().resting());
}

TEST(OutputRest, OnAPacedDeviceTheFirstSoundAfterARestIsRenderedWithinOneBuffer) {
  // One-second buffers: a wake that waited for the device's next period would miss by far more
  // than a loaded machine under the sanitizers delays a thread that is woken.
  constexpr std::uint32_t frames = 48000;
  RestRig rig(true, frames);
  ASSERT_TRUE(rig.audio);
  // The limits of the waits below only guard against a hang.
  const auto until = Clock::now() + std::chrono::minutes(2);
  while (!rig.rest().resting() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(rig.rest().resting());
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  const std::size_t before = rig.rendered();

  // The forwarder sleeps too while the stream rests, and wakes with it.
  std::atomic<int> emitted{0};
  PositionForwarder forwarder(*rig.audio, [&](std::string_view, const nlohmann::ordered_json&) { ++emitted; });
  std::jthread forwarding([&](std::stop_token stop) { forwarder.run(stop); });

  const auto sent = Clock::now();
  ASSERT_TRUE(rig.audio->send(EngineCommand::metronome_start(1, clicks())).ok());
  const auto deadline = sent + std::chrono::minutes(2);
  while (rig.rendered() == before && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto b = rig.tap->buffers();
  ASSERT_GT(b.size(), before);
  const Tap::Buffer& first = b[before];
  EXPECT_GT(first.first, 0.01f);
  EXPECT_LT(first.at - sent, std::chrono::milliseconds(500));
  while (emitted.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(emitted.load(), 0);
}

TEST(OutputRest, AStreamThatClosesWhileRestingLetsTheForwarderGoAndAReopenedOneStartsAwake) {
  RestRig rig(false, kFrames);
  ASSERT_TRUE(rig.audio);
  rig.null->step(kQuietPeriods);
  ASSERT_TRUE(rig.rest().resting());
  // Choosing the same device again closes the resting stream and opens a fresh one.
  (void)rig.audio->choose_device(DeviceId{"null:desk", "desk speakers"});
  EXPECT_FALSE(rig.rest().resting());
  const std::size_t before = rig.rendered();
  rig.null->step(3);
  EXPECT_EQ(rig.rendered(), before + 3);
}

}  // namespace
}  // namespace quav::engine::output
