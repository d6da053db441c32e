#pragma once
// The engine's state and the operations on it. Unless marked otherwise, a function declared
// here runs on the audio thread (or on the control thread holding the engine block) and must
// not allocate, lock or throw.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "engine/anchor.hpp"
#include "engine/beat.hpp"
#include "engine/command.hpp"
#include "engine/samples.hpp"
#include "engine/score.hpp"
#include "engine/sources.hpp"

namespace quav::engine {

constexpr std::size_t kBusFrames = 4096;
constexpr float kMasterGain = 2.8183827f;

struct PendingSpeed {
  double scale = 1;
  double second = 0;
};
struct LoopRange {
  double start = 0, end = 0;
};
struct CountIn {
  double first_click_frame = 0, frames_per_beat = 0, piece_start_frame = 0;
  std::uint32_t beats = 0, clicks_made = 0;
};
struct PieceSubdivision {
  double from_tick = 0, to_tick = 0;
  std::uint32_t next_part = 0, parts = 0;
};
struct DrumKeyEntry {
  std::uint8_t present = 0, key = 0;
};
struct Drone {
  GainRamp level{0, 0, 0, 0};
  GainRamp gain{1, 1, 0, 0};
  double rate = 48000, increment = 0, phase = 0;
  std::uint8_t on = 0, active = 0;
};
struct AuditionRouting {
  std::uint8_t on_sampler = 0, slot_or_program = 0;
};

// A replaced sampler or kit that keeps rendering while its stop fades out, so whatever it
// was sounding ends without a step; it is retired once the fade has run.
struct FadingSampler {
  std::unique_ptr<Sampler> sampler;
  std::uint64_t frames_left = 0;
};

struct Metronome {
  MetronomeSettings current{};
  std::optional<MetronomeSettings> pending;
  const std::vector<ShippedBeat>* beats = nullptr;
  std::uint64_t skip_state = 0;
  double rate = 48000;
  double frame0 = 0, position0 = 0, frames_per_unit = 1;
  std::uint64_t beat_counter = 0;
  std::uint64_t bar = 0;
  std::uint64_t bars_played = 0;
  bool window_set = false;
  double window_start = 0;
  std::uint64_t tick_offset = 0, next_hit = 0, end_hit = 0;
  double sub_start = 0;
  double tempo = 120;
  double first_bar_frame = 0;
  double stopped_score_ms = 0;
  std::uint32_t countin_clicks = 0;
  std::uint32_t beat_in_bar = 0;
  std::uint32_t sub_parts = 0, sub_next = 0;
  std::int32_t anchor_beat = -1;
  std::uint8_t running = 0, countin_active = 0, first_bar_pending = 0, first_beat_done = 0;

  // The shipped beat the current sound names, or null for clicks.
  const ShippedBeat* drum_beat() const;
};

struct EngineState {
  std::optional<PendingSpeed> pending_speed;
  std::optional<LoopRange> loop;
  std::optional<CountIn> count_in;
  std::optional<PieceSubdivision> subdivision;
  Mixer mixer;
  std::vector<float> centre = std::vector<float>(kBusFrames, 0.0f);
  std::vector<float> left = std::vector<float>(kBusFrames, 0.0f);
  std::vector<float> right = std::vector<float>(kBusFrames, 0.0f);
  std::array<DrumKeyEntry, 128> drum_keys{};
  std::array<ChannelRoute, kChannelCount> routing{};
  Drone drone;
  std::unique_ptr<Audition> audition;
  std::unique_ptr<Audition> finished_audition;
  std::unique_ptr<GmBank> bank;
  std::unique_ptr<Sampler> sampler;
  std::unique_ptr<Sampler> kit;
  std::array<float, kChannelCount> channel_gains{};
  std::uint32_t sample_rate = 48000;
  AuditionRouting audition_routing;
  Metronome metronome;
  CommandConsumer commands;
  AnchorProducer anchors;
  RetireProducer retire_ring;
  double anchor_rate = 48000;
  std::uint64_t output_channels = 2;
  OwnedObject parked;
  std::unique_ptr<Piece> piece;
  double stopped_second = 0;
  double speed_scale = 1;
  double anchor_frame = 0;
  double anchor_second = 0;
  double playing_scale = 1;
  double piece_rate = 48000;
  std::uint64_t event_cursor = 0;
  std::uint64_t click_cursor = 0;
  std::uint64_t audible_mask = ~std::uint64_t{0};
  std::uint64_t frame_counter = 0;
  std::uint64_t next_anchor_frame = 0;
  std::uint64_t anchor_interval = 2400;
  double gap = 0;
  float volume = 1;
  float master_gain = kMasterGain;
  double limiter_gain = 1;  // 1 - the limiter's current gain reduction
  double limiter_release = 0;
  std::uint32_t latency = 0;
  AnchorSource anchor_source = AnchorSource::Piece;
  std::uint8_t playing = 0;
  std::uint8_t click_on = 0;
  std::uint8_t jump_report_pending = 0;
  std::uint8_t click_subdivision = kSubdivisionNone;
  // The frame of the last loop wrap + 1: a loop shorter than a frame can wrap at most once per frame.
  std::uint64_t loop_guard_frame = 0;
  // The slice being rendered.
  std::uint64_t slice_start = 0;
  FadingSampler outgoing_sampler;
  FadingSampler outgoing_kit;
  // Frame counter when the sampler and the kit were installed: one replaced before it
  // rendered a frame has nothing to fade.
  std::uint64_t sampler_since = 0;
  std::uint64_t kit_since = 0;
};

// Any thread: saturating conversions for values that come from pieces and commands.
// Nearest frame, halves away; NaN and negatives give 0.
inline std::uint64_t round_frame(double x) {
  if (!(x > 0)) return 0;
  const double r = std::round(x);
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}
inline std::uint32_t sat_u32(double x) {
  if (!(x > 0)) return 0;
  if (x >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(x);
}

// Commands (commands.cpp).
void drain_commands(EngineState& s);
void retire(EngineState& s, OwnedObject object);
void apply_command(EngineState& s, EngineCommand& c);
bool engine_active(const EngineState& s);
// Nothing plays, counts in, auditions, fades or waits to be handed back: only a command can
// make the engine sound again.
bool engine_can_rest(const EngineState& s);
void update_drone_target(EngineState& s);

// Routing to the sources (routing.cpp) and the position anchors (anchors.cpp).
bool bank_live(const EngineState& s);
bool sampler_live(const EngineState& s);
bool kit_live(const EngineState& s);
void send_midi(EngineState& s, std::uint64_t packed);
void send_to_channel(EngineState& s, std::uint8_t channel, std::uint8_t status, std::uint8_t d1, std::uint8_t d2);
void fade_out_all(EngineState& s, std::uint64_t now);
void push_routing(EngineState& s);
void report_position(EngineState& s, std::uint64_t frame, bool jump, bool onset, bool ended);

// The piece's transport (timeline.cpp).
double playhead_at(const EngineState& s, double frame);
double frame_of_second(const EngineState& s, double second);
void restore_channels_at(EngineState& s, double second);
// The channel state at the playhead (or the stopped position) when `frame` starts, sent again.
void restore_piece_channels(EngineState& s, double frame);
void start_playing(EngineState& s, double frame);
void pause_playing(EngineState& s, std::uint64_t frame);
void seek_to(EngineState& s, double second, std::uint64_t frame);
double speed_boundary(const EngineState& s, double second, double scale);
void release_piece_voices(EngineState& s, std::uint64_t frame);
// A piece takes over: a running metronome stops with its last anchor, and anchors follow the piece.
void stop_metronome_for_piece(EngineState& s, std::uint64_t frame);
void schedule_piece(EngineState& s, std::uint64_t& p, std::uint64_t e);

// The metronome and the count-in (metronome.cpp).
void metronome_start(EngineState& s, std::uint64_t now, const MetronomeSettings& settings, std::uint64_t seed);
void metronome_halt(EngineState& s, std::uint64_t frame);  // the stop without its anchor
void schedule_metronome(EngineState& s, std::uint64_t& p, std::uint64_t e);
void schedule_count_in(EngineState& s, std::uint64_t& p, std::uint64_t e);

// Mixing (mix.cpp).
void render_range(EngineState& s, std::uint64_t from, std::uint64_t to);  // the audition's range renderer
void mix_block(EngineState& s, std::uint64_t from, std::uint64_t to, const RenderTiming& timing);
void start_click(Mixer& m, std::uint64_t frame, BuiltinSample sample, float factor);
void play_beat_hit(EngineState& s, std::uint64_t frame, std::uint8_t key, std::uint8_t velocity);

// Control thread (creation.cpp): the rate-dependent fields; allocates.
void configure_rate(EngineState& s, std::uint32_t rate, std::uint16_t channels);

}  // namespace quav::engine
