/*
 * Packs each request to the audio engine into one EngineCommand, so a single ring can carry them
 * in order. The static factories choose which generic fields hold the values, and apply_command's
 * helpers read them back by kind, so both sides must agree on the layout. The factories check no
 * ranges; that happens when a command is applied. Larger objects travel inside the command as an
 * OwnedObject, and the ones they replace are handed back through the retire ring.
 */
#pragma once
// The fixed-size command record the control side sends to the audio thread.
#include <bit>
#include <cstdint>
#include <memory>

#include "engine/owned.hpp"
#include "engine/ring.hpp"
#include "engine/score.hpp"
#include "engine/sources.hpp"

namespace quav::engine {

// A new kind also needs a case in apply_command, whose switch has no default and would otherwise
// do nothing with it.
enum class CommandKind : std::uint8_t {
  LoadPiece = 0,
  SetGmBank = 1,
  SetSampler = 2,
  SetKit = 3,
  Play = 4,
  PlayWithCountIn = 5,
  Pause = 6,
  Stop = 7,
  Seek = 8,
  SetSpeed = 9,
  SetLoop = 10,
  ClearLoop = 11,
  SetClick = 12,
  SetClickSubdivision = 13,
  SetAudibleChannels = 14,
  SetChannelGain = 15,
  SetVolume = 16,
  SetClickGain = 17,
  SetDrone = 18,
  StartAudition = 19,
  StopAudition = 20,
  MetronomeStart = 21,
  MetronomeUpdate = 22,
  MetronomeStop = 23,
};

// Kinds whose application may hand an object back for retiring.
constexpr bool is_swap_kind(CommandKind k) {
  // While a retired object is still parked, drain_commands leaves a command of these kinds in the
  // ring, since applying it could retire a second object. StopAudition carries no object but hands
  // back the running audition.
  switch (k) {
    case CommandKind::LoadPiece:
    case CommandKind::SetGmBank:
    case CommandKind::SetSampler:
    case CommandKind::SetKit:
    case CommandKind::StartAudition:
    case CommandKind::StopAudition: return true;
    default: return false;
  }
}

struct MetronomeRamp {
  std::uint16_t start = 0, target = 0, increase = 0, every = 0;
};

// The codes below stay bytes in their records, which callers fill from plain numbers.
enum MetronomeSoundKind : std::uint8_t { kSoundClick = 0, kSoundDrumBeat = 1 };
// How a click's beat is split: in two, or in three.
enum Subdivision : std::uint8_t { kSubdivisionNone = 0, kSubdivisionEighth = 1, kSubdivisionTriplet = 2 };

struct MetronomeSound {
  std::uint8_t kind = kSoundClick;  // a MetronomeSoundKind
  std::uint8_t beat = 0;            // index into the shipped beats
};

// Sent whole by both metronome commands, so an update must fill every field, not just the changed
// ones. A running metronome takes it as pending, a stopped one as current.
struct MetronomeSettings {
  std::uint32_t startBar = 0;
  bool has_ramp = false;
  MetronomeRamp ramp;
  MetronomeSound sound;
  std::uint16_t bpm = 120;
  std::uint8_t countIn = 0;
  std::uint8_t muted = 0;
  std::uint8_t subdivision = kSubdivisionNone;
  std::uint8_t beats = 4;
  std::uint8_t accents = 1;
  std::uint8_t skipPercent = 0;
};

struct EngineCommand {
  CommandKind kind = CommandKind::Pause;
  std::uint8_t arg = 0;
  std::uint32_t word = 0;
  std::uint64_t a = 0, b = 0, c = 0;
  MetronomeSettings metronome{};
  OwnedObject object;  // LoadPiece, SetGmBank, SetSampler, SetKit and StartAudition only

  static EngineCommand load_piece(std::unique_ptr<Piece> p) {
    return with(CommandKind::LoadPiece, OwnedObject(std::move(p)));
  }
  static EngineCommand set_gm_bank(std::unique_ptr<GmBank> b) {
    return with(CommandKind::SetGmBank, OwnedObject(std::move(b)));
  }
  static EngineCommand set_sampler(std::unique_ptr<Sampler> s) {
    return with(CommandKind::SetSampler, OwnedObject(std::move(s)));
  }
  // Same object type as set_sampler; only the kind sends it to the kit's slot.
  static EngineCommand set_kit(std::unique_ptr<Sampler> s) {
    return with(CommandKind::SetKit, OwnedObject(std::move(s)));
  }
  static EngineCommand start_audition(std::unique_ptr<Audition> a) {
    return with(CommandKind::StartAudition, OwnedObject(std::move(a)));
  }
  static EngineCommand play() { return plain(CommandKind::Play); }
  // lead_ms runs from the last click to the piece, so 4 beats of 500 ms with a lead of 500 ms
  // start it 3 * 500 + 500 = 2000 ms after the first click. Zero beats count as one and more than
  // 8 as 8. Both durations must be above 0 and at most 60000 ms, or the command is dropped.
  static EngineCommand play_with_count_in(std::uint32_t beats, std::uint64_t at_tick, double beat_ms, double lead_ms) {
    EngineCommand c = plain(CommandKind::PlayWithCountIn);
    c.word = beats;
    c.a = at_tick;
    c.b = std::bit_cast<std::uint64_t>(beat_ms);
    c.c = std::bit_cast<std::uint64_t>(lead_ms);
    return c;
  }
  static EngineCommand pause() { return plain(CommandKind::Pause); }
  static EngineCommand stop(std::uint64_t to_tick) { return tick_cmd(CommandKind::Stop, to_tick); }
  static EngineCommand seek(std::uint64_t tick) { return tick_cmd(CommandKind::Seek, tick); }
  static EngineCommand set_speed(double scale) {
    EngineCommand c = plain(CommandKind::SetSpeed);
    c.a = std::bit_cast<std::uint64_t>(scale);
    return c;
  }
  // Ignored unless a piece is loaded and start_tick is below end_tick. Loading a piece clears the
  // loop, so send this after load_piece.
  static EngineCommand set_loop(std::uint64_t start_tick, std::uint64_t end_tick) {
    EngineCommand c = plain(CommandKind::SetLoop);
    c.a = start_tick;
    c.b = end_tick;
    return c;
  }
  static EngineCommand clear_loop() { return plain(CommandKind::ClearLoop); }
  static EngineCommand set_click(std::uint8_t on) { return byte_cmd(CommandKind::SetClick, on); }
  static EngineCommand set_click_subdivision(std::uint8_t s) { return byte_cmd(CommandKind::SetClickSubdivision, s); }
  // Bit n stands for channel n; the audition channel's bit is set on arrival whatever the mask
  // says.
  static EngineCommand set_audible_channels(std::uint64_t mask) {
    return tick_cmd(CommandKind::SetAudibleChannels, mask);
  }
  static EngineCommand set_channel_gain(std::uint8_t channel, float gain) {
    EngineCommand c = byte_cmd(CommandKind::SetChannelGain, channel);
    c.word = std::bit_cast<std::uint32_t>(gain);
    return c;
  }
  static EngineCommand set_volume(float v) { return float_cmd(CommandKind::SetVolume, v); }
  static EngineCommand set_click_gain(float g) { return float_cmd(CommandKind::SetClickGain, g); }
  // Only a present of exactly 1 turns the drone on. That flag fills word, so the gain's 32 bits go
  // in the low half of a, where f32_a finds them.
  static EngineCommand set_drone(std::uint32_t present, float gain, std::uint8_t note) {
    EngineCommand c = byte_cmd(CommandKind::SetDrone, note);
    c.word = present;
    c.a = std::bit_cast<std::uint32_t>(gain);
    return c;
  }
  static EngineCommand stop_audition() { return plain(CommandKind::StopAudition); }
  static EngineCommand metronome_start(std::uint64_t seed, const MetronomeSettings& s) {
    EngineCommand c = plain(CommandKind::MetronomeStart);
    c.a = seed;
    c.metronome = s;
    return c;
  }
  static EngineCommand metronome_update(const MetronomeSettings& s) {
    EngineCommand c = plain(CommandKind::MetronomeUpdate);
    c.metronome = s;
    return c;
  }
  static EngineCommand metronome_stop() { return plain(CommandKind::MetronomeStop); }

  // Valid only for kinds that stored a double in that field: the bits are reinterpreted, not
  // converted, so a tick read this way gives an unrelated number.
  double f64_a() const { return std::bit_cast<double>(a); }
  double f64_b() const { return std::bit_cast<double>(b); }
  double f64_c() const { return std::bit_cast<double>(c); }
  float f32_word() const { return std::bit_cast<float>(word); }
  float f32_a() const { return std::bit_cast<float>(static_cast<std::uint32_t>(a)); }

 private:
  static EngineCommand plain(CommandKind k) {
    EngineCommand c;
    c.kind = k;
    return c;
  }
  static EngineCommand with(CommandKind k, OwnedObject o) {
    EngineCommand c = plain(k);
    c.object = std::move(o);
    return c;
  }
  static EngineCommand tick_cmd(CommandKind k, std::uint64_t v) {
    EngineCommand c = plain(k);
    c.a = v;
    return c;
  }
  static EngineCommand byte_cmd(CommandKind k, std::uint8_t v) {
    EngineCommand c = plain(k);
    c.arg = v;
    return c;
  }
  static EngineCommand float_cmd(CommandKind k, float v) {
    EngineCommand c = plain(k);
    c.word = std::bit_cast<std::uint32_t>(v);
    return c;
  }
};

constexpr std::size_t kCommandRingCapacity = 256;
constexpr std::size_t kAnchorRingCapacity = 256;
// When this ring is full, retire parks the object in the engine state, and swaps wait until it
// gets through.
constexpr std::size_t kRetireRingCapacity = 8;

using CommandProducer = RingProducer<EngineCommand>;
using CommandConsumer = RingConsumer<EngineCommand>;
using RetireProducer = RingProducer<OwnedObject>;
using RetireConsumer = RingConsumer<OwnedObject>;

}  // namespace quav::engine
