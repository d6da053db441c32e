/*
 * Carries requests into the engine's command ring and turns what comes back into entries for the
 * page. Metronome settings and audition notes are clamped or filtered here into the fixed forms
 * the engine takes, and a piece in JSON becomes a LoadRequest through a small reader that keeps
 * the first error. In the other direction, a forwarding round empties the anchor and retire rings
 * and converts engine frames to wall-clock milliseconds with one clock reading. Failures come back
 * as error text in the result, and sending does not wait for the engine to apply a command.
 */
#include "engine/control.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "base/json.hpp"

namespace quav::engine {

Status send_engine_command(ControlEnds* ends, EngineCommand command) {
  if (!ends || !ends->commands) return err(std::string(kNoAudioOutput));
  // A non-empty result from push is the command handed back by a full ring; reducing it to a bool
  // destroys that command at the end of this statement.
  const bool full = static_cast<bool>(ends->commands.push(std::move(command)));
  // The bell is optional and rings after a refused push too, so a full queue still signals its
  // consumer.
  if (ends->bell) ends->bell->ring();
  if (full) return err(std::string(kQueueFull));
  return {};
}

nlohmann::ordered_json anchor_entry_json(const AnchorEntry& e) {
  nlohmann::ordered_json j;
  j["source"] = e.source;
  j["heardAtMs"] = e.heardAtMs;
  j["scoreMs"] = e.scoreMs;
  j["scale"] = e.scale;
  j["playing"] = e.playing;
  j["jump"] = e.jump;
  j["bpm"] = e.bpm;
  j["beat"] = e.beat;
  j["onset"] = e.onset;
  j["ended"] = e.ended;
  j["countInBeat"] = e.countInBeat;
  j["bar"] = e.bar;
  return j;
}

// Frames are compared as doubles because the anchor may lie before the clock's frame, where
// unsigned subtraction would wrap. With a rate of 48000, an anchor 24000 frames past the clock and
// a clock time of 2,000,000,000 ns, heardAtMs is 500 + 2000 = 2500, less gapMs.
AnchorEntry time_anchor(const PositionAnchor& a, const SharedClock::Reading& clock) {
  AnchorEntry e;
  e.source = a.source == AnchorSource::Metronome ? "metronome" : "piece";
  // A rate of 0 becomes 1 so the division below stays finite.
  const double rate = a.rate == 0 ? 1.0 : static_cast<double>(a.rate);
  e.heardAtMs = (static_cast<double>(a.frame) - static_cast<double>(clock.frame)) / rate * 1000.0 +
                static_cast<double>(clock.nanos) / 1e6 - a.gapMs;
  e.scoreMs = a.scoreMs;
  e.scale = a.scale;
  e.playing = a.playing;
  e.jump = a.jump;
  e.bpm = a.bpm;
  e.beat = a.beat;
  e.onset = a.onset;
  e.ended = a.ended;
  e.countInBeat = a.countInBeat;
  e.bar = a.bar;
  return e;
}

std::vector<AnchorEntry> forward_engine_anchors(ControlEnds& ends, const SharedClock& clock,
                                                std::vector<PositionAnchor>* raw) {
  std::vector<PositionAnchor> anchors;
  while (auto a = ends.anchors.pop()) anchors.push_back(*a);
  while (auto o = ends.retired.pop()) o->reset();
  // The raw copy is appended before the clock is consulted, so a caller that passes a vector gets
  // the anchors even when no entries can be timed.
  if (raw) raw->insert(raw->end(), anchors.begin(), anchors.end());
  std::vector<AnchorEntry> out;
  if (anchors.empty()) return out;
  // One reading times the whole batch, which keeps the spacing between its entries exact. Without
  // a reading the popped anchors yield no entries and are not put back in the ring.
  const auto reading = clock.read();
  if (!reading) return out;
  out.reserve(anchors.size());
  for (const PositionAnchor& a : anchors) out.push_back(time_anchor(a, *reading));
  return out;
}

MetronomeSettings clamp_metronome_settings(const MetronomeRequest& q) {
  auto clamp16 = [](std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return static_cast<std::uint16_t>(std::clamp(v, lo, hi));
  };
  MetronomeSettings s;
  s.startBar = static_cast<std::uint32_t>(std::clamp<std::int64_t>(q.startBar, 0, 4294967295));
  s.has_ramp = q.has_ramp;
  if (q.has_ramp) {
    s.ramp.start = clamp16(q.ramp_start, 30, 300);
    // The target is raised to the start when it is lower, so a ramp can hold or climb but not
    // fall: start 120 with target 90 gives target 120.
    s.ramp.target = std::max(clamp16(q.ramp_target, 30, 300), s.ramp.start);
    s.ramp.increase = clamp16(q.ramp_increase, 1, 50);
    s.ramp.every = clamp16(q.ramp_every, 1, 32);
  }
  s.sound = q.sound;
  s.bpm = clamp16(q.bpm, 30, 300);
  s.countIn = q.countIn;
  s.muted = q.muted;
  s.subdivision = q.subdivision;
  // Clamped before the accent loop, which uses the result as its limit.
  s.beats = static_cast<std::uint8_t>(std::clamp<std::int64_t>(q.beats, 2, 8));
  // Bit i marks beat i as accented, and accents beyond the beat count are dropped. With 4 beats,
  // accents true, false, true give 1 + 4 = 5.
  s.accents = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(q.accents.size(), s.beats); ++i)
    if (q.accents[i]) s.accents |= static_cast<std::uint8_t>(1u << i);
  const std::int64_t skip = std::clamp<std::int64_t>(q.skipPercent, 0, 70);
  // Rounds to the nearest multiple of 5 by integer division: 12 gives 14 / 5 * 5 = 10, and 13
  // gives 15. The upper limit of 70 maps to itself.
  s.skipPercent = static_cast<std::uint8_t>((skip + 2) / 5 * 5);
  return s;
}

std::unique_ptr<Audition> build_audition(const std::vector<AuditionNoteRequest>& notes,
                                         const std::optional<AuditionTarget>& target) {
  auto a = std::make_unique<Audition>();
  std::uint32_t accepted = 0;
  std::size_t n = 0;
  for (const AuditionNoteRequest& q : notes) {
    // The limit counts accepted notes, so skipped ones do not use it up. Two events per note make
    // at most 128 entries in the events array.
    if (accepted == 64) break;
    // The length test is negated as a whole; the finiteness tests before it have already turned
    // away NaN and infinity.
    if (q.key > 127 || q.velocity == 0 || !std::isfinite(q.offsetMs) || !std::isfinite(q.lengthMs) ||
        !std::isfinite(q.releaseMs) || q.offsetMs < 0 || q.releaseMs < 0 || !(q.lengthMs > 0))
      continue;
    const auto key = static_cast<std::uint8_t>(q.key);
    a->events[n++] = AuditionEvent{q.offsetMs, q.releaseMs, accepted, key, q.velocity, q.string};
    // Velocity 0 marks the note's end. Both events carry the same accepted index, which ties the
    // end to its start when a key repeats.
    a->events[n++] = AuditionEvent{q.offsetMs + q.lengthMs, q.releaseMs, accepted, key, 0, q.string};
    ++accepted;
  }
  // Stability decides ties by request order. If a note ends at 500 ms and the next one listed
  // starts at 500 ms, the end stays ahead of the start, so a repeated key is released before it
  // sounds again.
  std::stable_sort(a->events.begin(), a->events.begin() + static_cast<std::ptrdiff_t>(n),
                   [](const AuditionEvent& x, const AuditionEvent& y) { return x.time < y.time; });
  a->count = n;
  a->cursor = 0;
  // Start frame and frames per millisecond stay 0 until the StartAudition command fills them in,
  // because they depend on the engine's frame counter and rate at that moment.
  a->start_frame = 0;
  a->frames_per_ms = 0;
  if (target) {
    a->on_sampler = target->on_sampler;
    a->slot_or_program = target->slot_or_program;
  }
  return a;
}

std::uint64_t metronome_seed() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 1;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

namespace {

using nlohmann::json;

// Validates JSON values one at a time. Its methods return false on failure so that callers can
// chain them with ||, and the chain stops at the first bad value.
struct Reader {
  std::string error;

  bool fail(std::string text) {
    // The first message wins; a later failure does not overwrite it.
    if (error.empty()) error = std::move(text);
    return false;
  }
  template <class T, class F>
  bool num(const json& v, T& out, F conv, const char* what) {
    auto r = conv(v);
    if (!r) return fail("invalid value: " + describe_json_unexpected(v) + ", expected " + what);
    out = *r;
    return true;
  }
  bool u8(const json& v, std::uint8_t& o) { return num(v, o, json_u8, "u8"); }
  bool u16(const json& v, std::uint16_t& o) { return num(v, o, json_u16, "u16"); }
  bool u32(const json& v, std::uint32_t& o) { return num(v, o, json_u32, "u32"); }
  bool u64(const json& v, std::uint64_t& o) { return num(v, o, json_u64, "u64"); }
  bool f64(const json& v, double& o) { return num(v, o, json_f64, "f64"); }
  bool f32(const json& v, float& o) { return num(v, o, json_f32, "f32"); }
  bool boolean(const json& v, bool& o) {
    // Numbers are not accepted as booleans, so 0 or 1 here is an error.
    if (!v.is_boolean()) return fail("invalid type: " + describe_json_unexpected(v) + ", expected a boolean");
    o = v.get<bool>();
    return true;
  }
  bool array(const json& v, std::size_t min, std::size_t max, const char* what) {
    if (!v.is_array()) return fail("invalid type: " + describe_json_unexpected(v) + ", expected " + what);
    if (v.size() < min || v.size() > max)
      return fail("invalid length " + std::to_string(v.size()) + ", expected " + what);
    return true;
  }
  // The named fields of a record given as an object or as an array in declared order; `out` has
  // a slot per name.
  template <std::size_t N>
  bool fields(const json& v, const std::array<std::string_view, N>& names, std::size_t required,
              std::array<const json*, N>& out, const char* what) {
    // Slots left null tell the caller that an optional field was absent. Filled slots point into
    // v, so the JSON must outlive their use. The required fields must come first in names.
    out.fill(nullptr);
    if (v.is_object()) {
      // One pass over the members, which are few, instead of a lookup per name.
      for (const auto& [key, value] : v.items()) {
        // Keys that match no name are ignored.
        for (std::size_t i = 0; i < N; ++i)
          if (key == names[i]) {
            out[i] = &value;
            break;
          }
      }
      for (std::size_t i = 0; i < required; ++i)
        if (!out[i]) return fail("missing field `" + std::string(names[i]) + "`");
      return true;
    }
    if (v.is_array()) {
      if (v.size() < required || v.size() > N)
        return fail("invalid length " + std::to_string(v.size()) + ", expected " + what);
      // Position decides the field here, so the order of names is part of the accepted format.
      for (std::size_t i = 0; i < v.size(); ++i) out[i] = &v[i];
      return true;
    }
    return fail("invalid type: " + describe_json_unexpected(v) + ", expected " + what);
  }

  bool cue(const json& v, std::uint8_t& out) {
    std::string_view name;
    if (v.is_string()) {
      name = v.get_ref<const std::string&>();
    } else if (v.is_object() && v.size() == 1) {
      // An object with a single member names the cue by its key, and the member's value is not
      // read.
      name = v.begin().key();
    } else {
      return fail("invalid type: " + describe_json_unexpected(v) + ", expected a cue");
    }
    if (name == "start")
      out = kCueStart;
    else if (name == "afterAttack")
      out = kCueAfterAttack;
    else if (name == "slideStep")
      out = kCueSlideStep;
    else
      return fail("unknown variant `" + std::string(name) + "`, expected one of `start`, `afterAttack`, `slideStep`");
    return true;
  }

  bool pluck(const json& v, Pluck& p) {
    static constexpr std::array<std::string_view, 13> names = {"tick",     "endTick",   "channel", "string", "key",
                                                               "velocity", "technique", "stroke",  "cue",    "gain",
                                                               "letRing",  "vibrato",   "curve"};
    std::array<const json*, 13> f;
    // The first 11 names are required; vibrato and curve may be left out. The indexes below follow
    // the order of names, so the two must change together.
    if (!fields(v, names, 11, f, "a pluck")) return false;
    bool let_ring = false;
    if (!u64(*f[0], p.tick) || !u64(*f[1], p.endTick) || !u8(*f[2], p.channel) || !u8(*f[3], p.string) ||
        !u8(*f[4], p.key) || !u8(*f[5], p.velocity) || !u8(*f[6], p.technique) || !u8(*f[7], p.stroke) ||
        !cue(*f[8], p.cue) || !f32(*f[9], p.gain) || !boolean(*f[10], let_ring))
      return false;
    p.letRing = let_ring;
    if (f[11] && !f32(*f[11], p.vibrato)) return false;
    if (f[12]) {
      if (!array(*f[12], 0, SIZE_MAX, "a curve")) return false;
      p.curve.reserve(f[12]->size());
      for (const json& pt : *f[12]) {
        CurvePoint c;
        if (!array(pt, 2, 2, "a curve point") || !u64(pt[0], c.tick) || !f32(pt[1], c.value)) return false;
        p.curve.push_back(c);
      }
    }
    return true;
  }

  // The status comes without a channel in its low bits, since the channel is its own element. For
  // example, [480, 144, 0, 60, 0] is status 0x90 with velocity 0 and becomes a NoteOff for key 60
  // at tick 480.
  bool event(const json& v, PieceEvent& e) {
    std::uint64_t tick;
    std::uint8_t status, channel, data2;
    std::uint16_t data1;
    if (!array(v, 5, 5, "an event of 5 elements") || !u64(v[0], tick) || !u8(v[1], status) || !u8(v[2], channel) ||
        !u16(v[3], data1) || !u8(v[4], data2))
      return false;
    e.tick = tick;
    e.channel = channel;
    e.pluck = 0;
    switch (status) {
      case 0x80:
      case 0x90:
      case 0xB0:
      case 0xC0:
        // data1 is read as 16 bits because a bend needs the wider range; the other messages must
        // fit one byte.
        if (data1 > 255) return fail("data byte " + std::to_string(data1) + " out of range");
        e.kind = status == 0x80   ? EventKind::NoteOff
                 : status == 0x90 ? (data2 == 0 ? EventKind::NoteOff : EventKind::NoteOn)
                 : status == 0xB0 ? EventKind::ControlChange
                                  : EventKind::ProgramChange;
        e.data1 = static_cast<std::uint8_t>(data1);
        e.data2 = data2;
        return true;
      // A bend takes its whole value from data1, and data2 is checked as a byte but not used.
      case 0xE0: e = PieceEvent::bend(tick, channel, data1); return true;
      default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%x", status);
        return fail(std::string("unknown MIDI status ") + hex);
      }
    }
  }
};

}  // namespace

Result<LoadRequest> load_request_from_json(const json& piece) {
  static constexpr std::array<std::string_view, 9> names = {"ppq",    "beatTicks", "endTick", "tempos", "events",
                                                            "clicks", "passes",    "plucks",  "sampled"};
  Reader r;
  LoadRequest q;
  std::array<const json*, 9> f;
  // Leaves with the reader's stored message; the partly filled request is discarded.
  auto done = [&]() -> Result<LoadRequest> { return err(r.error); };
  // Seven fields are required, plucks and sampled are optional. An optional field present as JSON
  // null still has a slot, so it fails the array check below instead of counting as absent.
  if (!r.fields(piece, names, 7, f, "an engine piece")) return done();
  if (!r.u32(*f[0], q.ppq) || !r.u64(*f[1], q.beatTicks) || !r.u64(*f[2], q.endTick)) return done();
  if (!r.array(*f[3], 0, SIZE_MAX, "a tempo list")) return done();
  q.tempos.reserve(f[3]->size());
  for (const json& t : *f[3]) {
    TempoEntry e;
    if (!r.array(t, 2, 2, "a tempo entry [tick, bpm]") || !r.u64(t[0], e.tick) || !r.f64(t[1], e.bpm)) return done();
    q.tempos.push_back(e);
  }
  if (!r.array(*f[4], 0, SIZE_MAX, "an event list")) return done();
  q.events.reserve(f[4]->size());
  for (const json& ev : *f[4]) {
    PieceEvent e;
    if (!r.event(ev, e)) return done();
    q.events.push_back(e);
  }
  if (!r.array(*f[5], 0, SIZE_MAX, "a click list")) return done();
  q.clicks.reserve(f[5]->size());
  for (const json& c : *f[5]) {
    PieceClick k;
    if (!r.array(c, 2, 2, "a click [tick, barStart]") || !r.u64(c[0], k.tick) || !r.boolean(c[1], k.barStart))
      return done();
    q.clicks.push_back(k);
  }
  if (!r.array(*f[6], 0, SIZE_MAX, "a pass list")) return done();
  q.passes.reserve(f[6]->size());
  for (const json& p : *f[6]) {
    std::uint64_t t;
    if (!r.u64(p, t)) return done();
    q.passes.push_back(t);
  }
  if (f[7]) {
    if (!r.array(*f[7], 0, SIZE_MAX, "a pluck list")) return done();
    q.plucks.reserve(f[7]->size());
    for (const json& p : *f[7]) {
      Pluck pl;
      if (!r.pluck(p, pl)) return done();
      q.plucks.push_back(std::move(pl));
    }
  }
  if (f[8]) {
    if (!r.array(*f[8], 0, SIZE_MAX, "a sampled list")) return done();
    for (const json& sv : *f[8]) {
      SampledEntry e;
      if (!r.array(sv, 2, 2, "a sampled entry [channel, slot]") || !r.u8(sv[0], e.channel) || !r.u8(sv[1], e.slot))
        return done();
      q.sampled.push_back(e);
    }
  }
  return q;
}

}  // namespace quav::engine
