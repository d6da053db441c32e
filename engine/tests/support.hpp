/*
 * Records what the engine asks of its synthesizers and sampler, and on which frame, so that tests
 * can compare exact timings. Each fake counts frames in render and stamps what it logs with that
 * count, so a message carries the right frame if the engine renders up to an event before sending
 * it. The fakes are owned by the engine once installed, and tests read them through plain
 * pointers. Rig joins an offline engine to a bank of four such synthesizers, and the builders
 * below make the pieces it loads.
 */
#pragma once
// Test doubles for the engine's sound sources and small piece builders.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine_state.hpp"
#include "engine/offline.hpp"

namespace quav::engine::testing {

// The status holds the message kind without the channel bits, for example 0x90 for a note on
// whatever its channel.
struct Message {
  std::uint64_t frame;
  std::uint8_t channel, status, data1, data2;
};

// A synthesizer that records every message with the frame it arrived at, and writes a
// unit impulse into its output at each note on. Its record is preallocated.
class FakeSynth : public GmSynthesizer {
 public:
  // A synthesizer installed later than frame 0 can be given its starting frame, so that its log
  // still holds absolute frames.
  explicit FakeSynth(std::uint64_t start_frame = 0) : frame_(start_frame) { log_.reserve(1 << 16); }
  void midi(std::uint8_t ch, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) override {
    // Messages past the reserved capacity are dropped, so that logging does not allocate while the
    // engine renders.
    if (log_.size() < log_.capacity()) log_.push_back(Message{frame_, ch, status, d1, d2});
    if (status == 0x90 && d2 > 0) pending_impulse_ = true;
  }
  void set_channel_gain(std::uint8_t ch, float g) override { gains[ch] = g; }
  void fade_channel(std::uint8_t ch, std::uint32_t frames) override {
    ++channel_fades;
    last_fade_frames = frames;
    // One bit per channel, gathered over the whole life of the fake: fading channels 0 to 14 gives
    // 0x7FFF. It is not reset between fades.
    faded_mask |= 1u << ch;
  }
  void fade_all_voices(std::uint32_t) override { ++all_fades; }
  void silence_voices() override {}
  void render(float* l, float* r, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) l[i] = r[i] = 0;
    // The impulse lands on the first frame of the next non-empty render, so its place in the
    // output shows where the engine split the period for the note. An empty render leaves it
    // pending.
    if (pending_impulse_ && n > 0) {
      l[0] = r[0] = 0.25f;
      pending_impulse_ = false;
    }
    frame_ += n;
  }
  std::size_t active_voices() const override { return 1; }

  const std::vector<Message>& log() const { return log_; }
  std::vector<Message> notes() const {
    std::vector<Message> out;
    for (const Message& m : log_)
      if (m.status == 0x90 || m.status == 0x80) out.push_back(m);
    return out;
  }
  std::array<float, 16> gains{};
  int channel_fades = 0, all_fades = 0;
  std::uint32_t last_fade_frames = 0;
  std::uint32_t faded_mask = 0;

 private:
  std::uint64_t frame_;
  bool pending_impulse_ = false;
  std::vector<Message> log_;
};

// The bank owns the synthesizers and the array borrows them. Moving the bank into an engine moves
// a pointer and not the objects, so the array stays usable while the engine keeps the bank.
struct FakeBank {
  std::unique_ptr<GmBank> bank;
  std::array<FakeSynth*, 4> synths{};
};

// Four synthesizers of 16 channels cover the 64 engine channels, 0 to 15 on the first and 48 to 63
// on the last.
inline FakeBank make_fake_bank(std::uint32_t rate, std::uint64_t start_frame = 0) {
  FakeBank fb;
  fb.bank = std::make_unique<GmBank>();
  for (int i = 0; i < 4; ++i) {
    auto s = std::make_unique<FakeSynth>(start_frame);
    fb.synths[i] = s.get();
    fb.bank->synthesizers.push_back(std::move(s));
  }
  fb.bank->rate = rate;
  return fb;
}

// A sampler that records what the engine asks of it.
class FakeSampler : public Sampler {
 public:
  // The optional counter goes up when the sampler is destroyed. It is atomic, so it can be read
  // while another thread does the destroying, and it must outlive the sampler.
  explicit FakeSampler(std::uint32_t rate, std::size_t instruments = 4, std::atomic<int>* destroyed = nullptr)
      : rate_(rate), instruments_(instruments), destroyed_(destroyed) {
    // The methods below stop recording once these sizes are reached, so the vectors do not
    // reallocate during a render.
    log.reserve(1 << 14);
    notes.reserve(1 << 12);
    chokes.reserve(64);
    ended.reserve(64);
  }
  ~FakeSampler() override {
    if (destroyed_) ++*destroyed_;
  }
  std::uint32_t rate() const override { return rate_; }
  std::size_t instrument_count() const override { return instruments_; }
  void set_rate(std::uint32_t r) override { rate_ = r; }
  void set_channel_table(const std::array<SamplerRoute, 64>& t) override { table = t; }
  // The range check comes first because the table has 64 entries and the channel number can be
  // larger.
  bool plays_channel(std::uint8_t ch) const override { return ch < 64 && table[ch].plays; }
  void set_channel_gain_now(std::uint8_t ch, float g) override { gains[ch] = g; }
  // The ramp length is ignored and the gain jumps to its target, so a test can read the final
  // value without waiting for a ramp to finish.
  void move_channel_gain(std::uint8_t ch, float g, std::uint32_t) override { gains[ch] = g; }
  void message(std::uint8_t ch, std::uint8_t st, std::uint8_t d1, std::uint8_t d2) override {
    if (log.size() < log.capacity()) log.push_back(Message{frame_, ch, st, d1, d2});
  }
  void fade_channel(std::uint8_t) override { ++channel_fades; }
  void stop_all() override { ++stops; }
  void release_voices_except(std::uint8_t, std::uint32_t) override { ++releases; }
  void choke_string(std::uint8_t ch, std::uint8_t string, std::uint32_t) override {
    // The order of chokes is kept but not their frames, so a test that needs the time has to read
    // it from the notes.
    if (chokes.size() < 64) chokes.push_back({ch, string});
  }
  void start_note(const SamplerNote& n, std::uint8_t, std::uint8_t) override {
    if (notes.size() < notes.capacity()) notes.push_back({frame_, n});
  }
  void end_note(std::uint32_t id, const Pluck&) override {
    if (ended.size() < 64) ended.push_back({frame_, id});
  }
  void release_note(std::uint8_t, std::uint32_t, std::uint32_t) override {}
  void begin_slice() override { ++slices; }
  // Leaves the buffers untouched and moves the clock that stamps messages, notes and ends.
  void render(float*, float*, std::size_t, std::size_t n, const RenderTiming&) override { frame_ += n; }
  void render_strips(float*, float*, std::size_t) override {}

  std::array<SamplerRoute, 64> table{};
  std::array<float, 64> gains{};
  std::vector<Message> log;
  std::vector<std::pair<std::uint64_t, SamplerNote>> notes;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> chokes;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> ended;
  int channel_fades = 0, stops = 0, releases = 0, slices = 0;
  std::uint64_t frame_ = 0;

 private:
  std::uint32_t rate_;
  std::size_t instruments_;
  std::atomic<int>* destroyed_;
};

// The tick comes first here but last in PieceEvent, whose fields are kind, channel, two data
// bytes, one further value and the tick.
inline PieceEvent note_on(std::uint64_t tick, std::uint8_t ch, std::uint8_t key, std::uint8_t vel = 100) {
  return PieceEvent{EventKind::NoteOn, ch, key, vel, 0, tick};
}
inline PieceEvent note_off(std::uint64_t tick, std::uint8_t ch, std::uint8_t key) {
  return PieceEvent{EventKind::NoteOff, ch, key, 0, 0, tick};
}
inline PieceEvent cc(std::uint64_t tick, std::uint8_t ch, std::uint8_t n, std::uint8_t v) {
  return PieceEvent{EventKind::ControlChange, ch, n, v, 0, tick};
}
inline PieceEvent program(std::uint64_t tick, std::uint8_t ch, std::uint8_t p) {
  return PieceEvent{EventKind::ProgramChange, ch, p, 0, 0, tick};
}

inline LoadRequest request(std::vector<TempoEntry> tempos, std::vector<PieceEvent> events, std::uint64_t end = 0) {
  LoadRequest r;
  r.tempos = std::move(tempos);
  r.events = std::move(events);
  r.endTick = end;
  return r;
}

// Gives null when build_piece refuses the request, so a test that reads the piece needs a valid
// one.
inline std::unique_ptr<Piece> built(LoadRequest r) {
  auto p = build_piece(std::move(r));
  if (!p.ok()) return nullptr;
  return std::make_unique<Piece>(std::move(p.value()));
}

// An offline engine at 48 kHz with a fake bank installed at frame 0.
struct Rig {
  // Declared before the bank, so the engine is still alive when the bank member is destroyed. By
  // then that member no longer owns anything, because the constructor has moved the bank out.
  OfflineRenderer r;
  FakeBank bank;
  explicit Rig(std::uint32_t rate = 48000, std::uint16_t channels = 2) : r(rate, channels) {
    bank = make_fake_bank(rate);
    (void)r.push(EngineCommand::set_gm_bank(std::move(bank.bank)));
  }
  void load(LoadRequest req) { (void)r.push(EngineCommand::load_piece(built(std::move(req)))); }
};

}  // namespace quav::engine::testing
