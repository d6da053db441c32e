// The General-MIDI bank: the loader's outcomes and texts, the bank it hands over, and the pitch
// its notes sound at through the engine.
#include <cmath>
#include <fstream>
#include <thread>

#include "app/playback/gm_bank.hpp"
#include "app/tests/fixture.hpp"
#include "engine/audio_io/null_backend.hpp"
#include "engine/engine_state.hpp"
#include "engine/offline.hpp"
#include "engine/output/audio_output.hpp"
#include "sf2_synth/soundfont.hpp"

namespace quav::app {
namespace {

using testing::TempDir;

// Loads the bank into three kinds of receiver: an AudioOutput opened on a null backend, a null
// output pointer, and a GmBankTarget whose answers are scripted. A load reports its GmBankOutcome
// both as the return value and through GmBankStatus, on which other threads can wait. The last
// test leaves the loader out and renders notes offline to measure their frequency. Tests that need
// a real font read it from this path and are skipped where it does not exist.
const std::filesystem::path kSmallFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The one device is also made the default, so an output opened without naming a device lands on it
// and runs at the given rate.
std::shared_ptr<audio_io::NullBackend> one_device(std::uint32_t rate) {
  auto backend = std::make_shared<audio_io::NullBackend>(audio_io::NullBackend::Options{false, {}});
  audio_io::NullDevice d;
  d.info = audio_io::DeviceInfo{"null:out", "Out", true, false};
  d.format.rate = rate;
  backend->add_device(d);
  backend->set_default("null:out");
  return backend;
}

// A failure is recorded with EXPECT and answered with null, because the ASSERT macros only work in
// functions that return void. Callers therefore assert the pointer before they use it.
std::unique_ptr<engine::output::AudioOutput> open_output(std::shared_ptr<audio_io::NullBackend> backend) {
  engine::output::AudioOutput::Options o;
  o.backend = std::move(backend);
  auto opened = engine::output::AudioOutput::open(std::move(o));
  EXPECT_TRUE(opened.ok());
  return opened.ok() ? std::move(opened.value()) : nullptr;
}

TEST(GmBankLoader, FailuresAreTextsThatReachTheStatus) {
  TempDir dir;
  const auto missing = dir.path() / "soundfont" / "FluidR3_GM.sf2";
  const auto not_a_font = dir.path() / "notes.sf2";
  // The length of 12 is given because the text holds NUL bytes; read as a C string it would end
  // after five characters. The reader thus gets a complete RIFF header whose form type is WAVE,
  // and that is the value the expected error names.
  testing::put(not_a_font, std::string("RIFF\x04\0\0\0WAVE", 12));
  struct Case {
    Result<std::filesystem::path> path;
    bool with_output;
    std::string error;
  } cases[] = {
      {gm_bank_path(std::nullopt), true, "the resource folder could not be found"},
      {gm_bank_path(dir.path()), true, missing.string() + ": No such file or directory"},
      {not_a_font, true, R"(InvalidRiffChunkType { expected: "sfbk", actual: "WAVE" })"},
  };
  auto output = open_output(one_device(48000));
  ASSERT_TRUE(output);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    GmBankStatus status;
    const GmBankOutcome outcome = load_gm_bank(c.path, c.with_output ? output.get() : nullptr, status);
    EXPECT_FALSE(outcome.loaded);
    EXPECT_EQ(outcome.error, c.error);
    // The outcome handed back and the one published must agree, since the app's other parts see
    // only the published one.
    EXPECT_EQ(status.current(), outcome);
  }
  // Nothing reached the engine.
  output->engine().block->lock();
  EXPECT_EQ(output->engine().block->state().bank, nullptr);
  output->engine().block->unlock();
}

TEST(GmBankLoader, WithoutAnOutputTheFontIsReadButNoBankIsMade) {
  if (!std::filesystem::exists(kSmallFont)) GTEST_SKIP() << "no " << kSmallFont;
  GmBankStatus status;
  // The font exists here, yet the outcome still counts as not loaded: without an output there is
  // no rate to build a bank for.
  EXPECT_EQ(load_gm_bank(kSmallFont, nullptr, status), (GmBankOutcome{false, "no output device"}));
}

TEST(GmBankLoader, BuildsForTheOutputsRateAndHandsTheBankOver) {
  if (!std::filesystem::exists(kSmallFont)) GTEST_SKIP() << "no " << kSmallFont;
  // A rate other than the 48000 used elsewhere, so a bank built for a fixed rate would fail the
  // check below.
  auto backend = one_device(44100);
  auto output = open_output(backend);
  ASSERT_TRUE(output);
  GmBankStatus status;
  ASSERT_EQ(load_gm_bank(kSmallFont, output.get(), status), (GmBankOutcome{true, {}}));
  backend->step(1);  // the audio thread takes the command
  engine::EngineBlock& block = *output->engine().block;
  block.lock();
  ASSERT_NE(block.state().bank, nullptr);
  EXPECT_EQ(block.state().bank->rate, 44100u);
  // Four synthesizers of 16 channels each cover channels 0 to 63. Channel 20 of the pitch test is
  // 1 * 16 + 4, so synthesizer 1's channel 4, and channel 63 is the last one of synthesizer 3.
  EXPECT_EQ(block.state().bank->synthesizers.size(), 4u);
  block.unlock();
}

// Scripts the target's answers to follow the retry. On RateChanged the loader builds again for the
// rate the push reported, and it ends on Pushed, on QueueFull or when the reported rate is 0,
// which means the output is gone. In the third case the bank for 48000 is refused with 96000
// reported, the one for 96000 is refused with 44100 reported, and the one for 44100 is taken.
TEST(GmBankLoader, ABankBuiltForARateThatNoLongerHoldsIsBuiltAgain) {
  if (!std::filesystem::exists(kSmallFont)) GTEST_SKIP() << "no " << kSmallFont;
  using Push = GmBankTarget::PushOutcome;
  struct Case {
    std::vector<Push> answers;               // of the successive pushes
    std::vector<std::uint32_t> rates_after;  // the output's rate each push reports
    GmBankOutcome outcome;
    std::vector<std::uint32_t> built;  // the rates of the banks offered
  } cases[] = {
      {{Push::Pushed}, {48000}, {true, {}}, {48000}},
      {{Push::RateChanged, Push::Pushed}, {44100, 44100}, {true, {}}, {48000, 44100}},
      {{Push::RateChanged, Push::RateChanged, Push::Pushed}, {96000, 44100, 44100}, {true, {}}, {48000, 96000, 44100}},
      {{Push::RateChanged}, {0}, {false, "no output device"}, {48000}},
      {{Push::QueueFull}, {48000}, {false, "the engine's queue is full"}, {48000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.built.size());
    std::vector<std::uint32_t> built;
    // Indexes answers and rates_after together, without a bounds check, so a case needs an entry
    // in both for every push it expects.
    std::size_t n = 0;
    GmBankTarget target;
    // Answers 48000 however often it is asked, so a later bank's rate can only come from what the
    // previous push wrote to its out parameter.
    target.sample_rate = [] { return 48000u; };
    target.push_for_rate = [&](std::uint32_t rate, engine::EngineCommand command, std::uint32_t* now) {
      // The rate is read from the bank inside the command, then held against the rate argument, so
      // a bank built for one rate cannot be offered under another.
      built.push_back(command.object.get<engine::GmBank>()->rate);
      EXPECT_EQ(built.back(), rate);
      *now = c.rates_after[n];
      return c.answers[n++];
    };
    GmBankStatus status;
    EXPECT_EQ(load_gm_bank(kSmallFont, target, status), c.outcome);
    EXPECT_EQ(built, c.built);
  }
}

TEST(GmBankStatus, WaitersWakeWhenTheOutcomeIsPublished) {
  GmBankStatus status;
  // Nothing is published yet, so the wait runs out and gives no outcome.
  EXPECT_EQ(status.wait_for(std::chrono::milliseconds(10)), std::nullopt);
  std::thread waiter([&] { EXPECT_EQ(status.wait_for(std::chrono::seconds(30)), (GmBankOutcome{false, "x"})); });
  // Gives the waiter time to block first, so that the publish has a sleeping thread to wake.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  status.publish(GmBankOutcome{false, "x"});
  waiter.join();
  // The waiter's own limit is 30 seconds. A bound of 10 tells a real wake-up from a wait that
  // merely ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(GmBankLoader, SetupLogsTheOutcome) {
  TempDir dir;
  {
    // The app lives only inside this block, so it is torn down before its log is read back.
    testing::TestApp t(dir.path());
    ASSERT_TRUE(t.setup());
    auto audio = t.app->state<Audio>();
    ASSERT_TRUE(audio);
    // Only checks that some outcome arrived in time. It is a failed one, as the log line expected
    // below shows.
    ASSERT_TRUE(audio->gm_bank_status->wait_for(std::chrono::seconds(10)));
  }
  const std::string log = testing::slurp(dir.path() / "logs" / "Quavelin.log");
  const std::string expected = "ERROR quavelin_lib::audio: General-MIDI bank not loaded: " +
                               (dir.path() / "resources" / "soundfont" / "FluidR3_GM.sf2").string() +
                               ": No such file or directory";
  EXPECT_NE(log.find(expected), std::string::npos) << log;
}

// The strongest period between 50 and 2000 Hz of a stretch, by autocorrelation.
double pitch_of(const std::vector<float>& mono, double rate) {
  // At 48000 Hz the lags run from 24 to 960 frames.
  const std::size_t lo = static_cast<std::size_t>(rate / 2000), hi = static_cast<std::size_t>(rate / 50);
  double best = -1;
  std::size_t best_lag = 0;
  for (std::size_t lag = lo; lag <= hi; ++lag) {
    double sum = 0;
    // The sum is not divided by its number of terms. A longer lag has fewer of them, which favours
    // the true period over its multiples, where a periodic signal matches itself just as well.
    for (std::size_t i = 0; i + lag < mono.size(); ++i) sum += double(mono[i]) * mono[i + lag];
    if (sum > best) {
      best = sum;
      best_lag = lag;
    }
  }
  // A parabola through the peak and its neighbours places it between whole lags.
  auto at = [&](std::size_t lag) {
    double sum = 0;
    for (std::size_t i = 0; i + lag < mono.size(); ++i) sum += double(mono[i]) * mono[i + lag];
    return sum;
  };
  const double a = at(best_lag - 1), b = best, c = at(best_lag + 1);
  // The shift leans toward the larger neighbour: with a = 8, b = 10 and c = 9 it is -1 / -6, about
  // 0.17 of a lag. This matters at high notes, where A4 at 48000 Hz has a period of 109.09 frames
  // and whole lags are coarse.
  const double shift = (a - c) / (2 * (a - 2 * b + c));
  // For silence all three sums are 0 and the shift is 0 / 0; the whole lag is then used alone.
  return rate / (static_cast<double>(best_lag) + (std::isfinite(shift) ? shift : 0));
}

TEST(GmBank, NotesSoundAtTheirPitch) {
  if (!std::filesystem::exists(kSmallFont)) GTEST_SKIP() << "no " << kSmallFont;
  auto font = sf2_synth::sf2_read_bank_file(kSmallFont);
  ASSERT_TRUE(font.ok());
  struct Case {
    std::uint8_t channel, program, key;
    double hz;
  } cases[] = {
      {0, 0, 69, 440.0},     // piano, A4
      {0, 0, 57, 220.0},     // piano, A3
      {20, 24, 64, 329.63},  // nylon guitar on synthesizer 1's channel 4, E4
      {63, 73, 81, 880.0},   // flute on the last channel, A5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " on " + std::to_string(c.channel));
    // A fresh renderer and bank for each case, so no program or ringing note carries over; only
    // the font is shared.
    engine::OfflineRenderer r(48000);
    auto bank = engine::create_gm_bank(gm_synthesizer_maker(font.value()), 48000);
    ASSERT_TRUE(bank.ok()) << bank.error();
    ASSERT_FALSE(r.push(engine::EngineCommand::set_gm_bank(std::move(bank.value()))));
    engine::LoadRequest q;
    q.tempos = {{0, 120}};
    // The program change stands ahead of the note at the same tick, so the note already sounds
    // with the chosen instrument.
    q.events = {{engine::EventKind::ProgramChange, c.channel, c.program, 0, 0, 0},
                {engine::EventKind::NoteOn, c.channel, c.key, 100, 0, 0},
                {engine::EventKind::NoteOff, c.channel, c.key, 0, 0, 1920}};
    auto piece = engine::build_piece(std::move(q));
    ASSERT_TRUE(piece.ok());
    ASSERT_FALSE(r.push(engine::EngineCommand::load_piece(std::make_unique<engine::Piece>(std::move(piece.value())))));
    ASSERT_FALSE(r.push(engine::EngineCommand::play()));
    r.render(48000, 480);
    std::vector<float> mono;
    // Takes 0.2 s to 0.7 s of the interleaved stereo, 24000 frames, which leaves out the attack,
    // and adds left and right into one channel.
    for (std::size_t f = 9600; f < 33600; ++f) mono.push_back(r.audio[f * 2] + r.audio[f * 2 + 1]);
    double peak = 0;
    for (float s : mono) peak = std::max(peak, double(std::fabs(s)));
    // Checked apart from the pitch, because pitch_of returns a number for silence too: its
    // shortest lag, 24 frames, or 2000 Hz.
    EXPECT_GT(peak, 0.01);
    // One percent is well inside a semitone, which is about 6 percent: 440 Hz may be off by 4.4,
    // while the next key lies at 466.
    EXPECT_NEAR(pitch_of(mono, 48000), c.hz, c.hz * 0.01);
  }
}

}  // namespace
}  // namespace quav::app
