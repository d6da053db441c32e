/*
 * Turns drum patterns written as step strings into Standard MIDI File bytes, and reads such bytes
 * back into hits on a tick grid. author_smf lays out the lanes, adds ghost snares, varies timing
 * and velocity with a fixed hash and writes a one-track file. read_beat merges a file's tracks and
 * refuses a meter it cannot lay out as equal bars of whole-tick beats. The accessors at the end
 * build their tables once, on first use: shipped_beats reads what shipped_beat_file authored from
 * the pattern table.
 */
#include "engine/beat.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

#include "engine/smf.hpp"

namespace quav::engine {

std::string BeatError::describe() const {
  switch (kind) {
    case Kind::NotMidi: return "NotMidi(" + text + ")";
    case Kind::Format2: return "Format2";
    case Kind::Timecode: return "Timecode";
    case Kind::NoHit: return "NoHit";
    case Kind::TimeSignature:
      return "TimeSignature { beats: " + std::to_string(beats) + ", power: " + std::to_string(power) +
             ", ppq: " + std::to_string(ppq) + " }";
    case Kind::TooManyBeats: return "TooManyBeats { beats: " + std::to_string(beats) + " }";
    case Kind::TimeSignatureChange: return "TimeSignatureChange { bar: " + std::to_string(bar) + " }";
  }
  return "NotMidi";
}

namespace {
BeatError kind_only(BeatError::Kind k) {
  BeatError e;
  e.kind = k;
  return e;
}
}  // namespace

Result<ShippedBeat, BeatError> read_beat(std::string_view bytes) {
  using K = BeatError::Kind;
  auto fail = [](BeatError e) { return Err<BeatError>{std::move(e)}; };
  auto smf = read_smf(bytes);
  if (!smf.ok()) return fail(BeatError{K::NotMidi, smf.error()});
  const SmfFile& f = smf.value();
  if (f.format == 2) return fail(kind_only(K::Format2));
  // The top bit of the 16-bit SMF division marks timecode units instead of ticks per quarter note.
  // Past this check ppq is at most 32767, so 4 * ppq below cannot overflow.
  if (f.division & 0x8000) return fail(kind_only(K::Timecode));
  const std::uint32_t ppq = f.division;

  struct Sig {
    std::uint64_t tick;
    std::uint8_t num, power;
  };
  std::vector<BeatHit> hits;
  std::vector<Sig> sigs;
  std::uint64_t length = 0;
  for (const SmfTrack& t : f.tracks) {
    std::uint64_t tick = 0;
    for (const SmfEvent& e : t.events) {
      // Saturate: a hostile file could sum deltas past 64 bits.
      tick = e.delta > std::numeric_limits<std::uint64_t>::max() - tick ? std::numeric_limits<std::uint64_t>::max()
                                                                        : tick + e.delta;
      // The mask drops the channel, so notes on any channel count. A note-on with velocity 0 is
      // MIDI's other way to write a note-off and is no hit.
      if ((e.status & 0xF0) == 0x90 && e.data2 > 0) hits.push_back(BeatHit{tick, e.data1, e.data2});
      // Time signature meta event: data[0] is the numerator and data[1] the denominator's power of
      // two, so 6/8 arrives as 6 and 3.
      if (e.status == 0xFF && e.meta_type == 0x58 && e.data.size() >= 2)
        sigs.push_back(Sig{tick, e.data[0], e.data[1]});
    }
    length = std::max(length, tick);
  }
  std::stable_sort(sigs.begin(), sigs.end(), [](const Sig& a, const Sig& b) { return a.tick < b.tick; });
  std::uint8_t num = 4, power = 2;
  // Only a signature at tick 0 sets the meter. Otherwise 4/4 holds, and a different signature
  // later on fails in the loop below.
  if (!sigs.empty() && sigs.front().tick == 0) {
    num = sigs.front().num;
    power = sigs.front().power;
  }
  // A zero ppq or numerator would make bar_len zero and the divisions below undefined. A power of
  // 7 gives unit 128, the largest that fits its byte.
  if (ppq == 0 || num == 0 || power > 7) return fail(BeatError{K::TimeSignature, {}, num, power, ppq});
  if (num > 16) return fail(BeatError{K::TooManyBeats, {}, num});
  // A beat must be a whole number of ticks: ppq 480 with power 2 gives 1920 / 4 = 480, while ppq 1
  // with power 3 gives 4 / 8 and is refused.
  if ((4 * ppq) % (1u << power) != 0) return fail(BeatError{K::TimeSignature, {}, num, power, ppq});
  const std::uint64_t bar_len = std::uint64_t{4 * ppq >> power} * num;
  for (const Sig& s : sigs) {
    if (s.num != num || s.power != power) {
      const std::uint64_t bar = s.tick / bar_len + 1;
      BeatError e = kind_only(K::TimeSignatureChange);
      e.bar = bar > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(bar);
      return fail(e);
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const BeatHit& a, const BeatHit& b) { return a.tick < b.tick; });
  if (hits.empty()) return fail(kind_only(K::NoHit));
  const std::uint64_t last = hits.back().tick;
  // A hit on a bar line needs the bar it opens, so the span reaches one tick past the last hit:
  // with 1920-tick bars, a last hit at 1920 makes 2 bars. The test keeps last + 1 from wrapping to
  // 0.
  const std::uint64_t span = std::max(length, last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1);
  // Rounds up without first adding bar_len - 1, which could overflow for a saturated span.
  const std::uint64_t bars = span / bar_len + (span % bar_len != 0);
  ShippedBeat b;
  b.hits = std::move(hits);
  b.ppq = ppq;
  b.bars = bars > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(bars);
  b.beats = num;
  b.unit = static_cast<std::uint8_t>(1u << power);
  return b;
}

namespace {

// Our own authoring of the eight patterns. A lane is a drum key and a step string
// ('X' accent, 'x' normal, 'o' soft, '.' rest); bars may add or replace lanes; soft
// ghost snares on free steps bring each beat to its exact hit count.
struct Lane {
  std::uint8_t key;
  const char* steps;
};
// bar is zero-based. Changes apply in table order after the main lanes, so a replacing one also
// removes what an earlier change put on the step.
struct BarChange {
  int bar;
  Lane lane;
  bool replace_key_at_steps;  // the lane's hits take the place of any other hit on those steps
};
// steps must divide the bar's 1920 ticks evenly: 16 gives 120 ticks a step, 12 gives 160. hits is
// an exact total, and author_smf aborts if it cannot meet it.
struct Authoring {
  const char* name;
  int bars;
  int steps;  // per 4/4 bar
  int bpm;
  std::vector<Lane> main;
  std::vector<BarChange> changes;
  int hits;
};

const std::vector<Authoring>& authorings() {
  static const std::vector<Authoring> a = {
      {"rock-straight-eighths",
       8,
       16,
       120,
       {{42, "X.x.X.x.X.x.X.x."}, {36, "X.......x......."}, {38, "....X.......X..."}},
       {{0, {57, "X..............."}, false},
        {7, {46, "..............x."}, true},
        {7, {36, "..........x....."}, false}},
       101},
      {"rock-halftime-sixteenths",
       8,
       16,
       120,
       {{42, "XoxoXoxoXoxoXoxo"}, {36, "X..x......x....."}, {38, "........X......."}, {44, "....x.......x..."}},
       {{3, {46, "......x........."}, true},
        {3, {48, "............Xx.."}, true},
        {3, {47, "..............x."}, true},
        {3, {43, "...............x"}, true},
        {7, {48, "............xx.."}, true},
        {7, {47, "..............X."}, true},
        {7, {43, "...............X"}, true}},
       185},
      {"hard-rock-crash-quarters",
       8,
       16,
       180,
       {{49, "X...x...x...x..."}, {36, "X.......x......."}, {38, "....X.......X..."}},
       {{3, {47, "........xxxx...."}, true},
        {3, {45, "............xxXX"}, true},
        {7, {47, "........xxxx...."}, true},
        {7, {45, "............xxXX"}, true},
        {4, {57, "X..............."}, false}},
       91},
      {"punk-skate-beat",
       4,
       16,
       160,
       {{26, "x.x.x.x.x.x.x.x."}, {36, "X...x...X...x..."}, {38, "..X...X...X...X."}},
       {{0, {49, "X..............."}, false}},
       65},
      {"metal-triplet-double-bass",
       8,
       12,
       180,
       {{36, "Xxxxxxxxxxxx"}, {38, "...X.....X.."}, {49, "X..x..x..x.."}},
       {{3, {48, "......x....."}, false},
        {3, {47, ".......x...."}, false},
        {3, {43, "........X..."}, false},
        {7, {48, "......x....."}, false},
        {7, {47, ".......x...."}, false},
        {7, {43, "........X..."}, false},
        {4, {57, "X..........."}, false}},
       154},
      {"metal-blast-beat",
       8,
       16,
       120,
       {{36, "x.x.x.x.x.x.x.x."}, {38, ".X.x.x.x.X.x.x.x"}, {49, "X...x...x...x..."}},
       {{0, {57, "X..............."}, false}},
       161},
      {"reggae-one-drop-swing",
       8,
       12,
       120,
       {{42, "x.xx.xx.xx.x"}, {36, "......X....."}, {37, "......x....."}, {44, "...x........"}},
       {{7, {38, ".........xxX"}, false}, {0, {49, "X..........."}, false}},
       94},
      {"reggaeton-dembow",
       4,
       16,
       120,
       {{36, "X...x...X...x..."}, {38, "...x..x....x..x."}, {42, "x.x.x.x.x.x.x.x."}},
       {{1, {46, "..............x."}, true},
        {3, {43, ".............x.x"}, false},
        {0, {49, "X..............."}, false}},
       73},
  };
  return a;
}

// A fixed bit mixer without state: equal input gives equal output, so a beat comes out with the
// same bytes on every run.
std::uint32_t mix32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Writes 7 bits a byte, highest group first, with the top bit set on all but the last byte. Groups
// are collected lowest first and pushed in reverse: 480 becomes 0x83 0x60.
void put_vlq(std::string& s, std::uint32_t v) {
  char buf[5];
  int n = 0;
  buf[n++] = static_cast<char>(v & 0x7F);
  while (v >>= 7) buf[n++] = static_cast<char>(0x80 | (v & 0x7F));
  while (n) s.push_back(buf[--n]);
}

std::string author_smf(const Authoring& a, std::size_t number) {
  constexpr std::uint32_t ppq = 480;
  const std::uint32_t step_ticks = ppq * 4 / a.steps;
  // step -> list of (key, velocity class) per bar
  struct Hit {
    std::uint32_t step;
    std::uint8_t key;
    char strength;
  };
  std::vector<Hit> all;
  for (int bar = 0; bar < a.bars; ++bar) {
    std::map<int, std::vector<std::pair<std::uint8_t, char>>> at;
    for (const Lane& l : a.main)
      for (int s = 0; s < a.steps && l.steps[s]; ++s)
        if (l.steps[s] != '.') at[s].push_back({l.key, l.steps[s]});
    for (const BarChange& c : a.changes) {
      if (c.bar != bar) continue;
      for (int s = 0; s < a.steps && c.lane.steps[s]; ++s) {
        if (c.lane.steps[s] == '.') continue;
        if (c.replace_key_at_steps) at[s].clear();
        at[s].push_back({c.lane.key, c.lane.steps[s]});
      }
    }
    for (auto& [s, list] : at)
      for (auto& [k, st] : list) all.push_back(Hit{static_cast<std::uint32_t>(bar * a.steps + s), k, st});
  }
  // Ghost snares on free off-beat steps, spread over the bars, to reach the count.
  int missing = a.hits - static_cast<int>(all.size());
  std::uint32_t probe = 0;
  const std::uint32_t total_steps = static_cast<std::uint32_t>(a.bars * a.steps);
  // The probe number advances on rejected steps too, so the search moves on and the limit ends it.
  // The first pattern's lanes and changes make 98 hits against a target of 101, so it gets three
  // ghosts.
  while (missing > 0 && probe < total_steps * 4) {
    const std::uint32_t step = (mix32(static_cast<std::uint32_t>(number) * 977u + probe++) % total_steps);
    bool taken = false;
    for (const Hit& h : all)
      if (h.step == step && h.key == 38) taken = true;
    if (taken || step % 2 == 0) continue;
    all.push_back(Hit{step, 38, 'g'});
    --missing;
  }
  if (missing != 0) {
    std::fprintf(stderr, "beat %s is authored with %d hits too many\n", a.name, -missing);
    std::abort();
  }
  // Brings the ghosts into step order. A hit's index in this order seeds its timing and velocity
  // below, so reordering lanes changes how the beat is played.
  std::stable_sort(all.begin(), all.end(), [](const Hit& x, const Hit& y) { return x.step < y.step; });

  struct Ev {
    std::uint64_t tick;
    int order;  // note offs before note ons at one tick
    std::uint8_t status, d1, d2;
  };
  std::vector<Ev> evs;
  std::size_t softest = SIZE_MAX;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Hit& h = all[i];
    const std::uint32_t r = mix32(static_cast<std::uint32_t>(number * 100003u + i));
    const int loose = static_cast<int>(r % 9) - 4;  // played loosely: a few ticks off the grid
    std::int64_t tick = std::int64_t{h.step} * step_ticks + loose;
    if (h.step == 0 || tick < 0) tick = std::int64_t{h.step} * step_ticks;
    int vel;
    // Accents span 112 to 127, the top of MIDI's 7-bit range, normal hits 78 to 101, soft ones 45
    // to 64 and ghosts 11 to 35.
    switch (h.strength) {
      case 'X': vel = 112 + static_cast<int>((r >> 8) % 16); break;
      case 'x': vel = 78 + static_cast<int>((r >> 8) % 24); break;
      case 'o': vel = 45 + static_cast<int>((r >> 8) % 20); break;
      default: vel = 11 + static_cast<int>((r >> 8) % 25); break;
    }
    // Taken before the push, so it is the index of this hit's note-on. It must be used before evs
    // is sorted, which moves the entries.
    if (h.strength == 'g' && (softest == SIZE_MAX || vel < evs[softest].d2)) softest = evs.size();
    evs.push_back(Ev{static_cast<std::uint64_t>(tick), 1, 0x90, h.key, static_cast<std::uint8_t>(vel)});
    // 60 ticks is half of the shorter 120-tick step, so a note ends before the same key can strike
    // on the next step, even with both hits 4 ticks loose.
    evs.push_back(Ev{static_cast<std::uint64_t>(tick) + 60, 0, 0x80, h.key, 0});
  }
  // The faintest ghost note of a beat is barely touched.
  if (softest != SIZE_MAX) evs[softest].d2 = 11;
  std::stable_sort(evs.begin(), evs.end(),
                   [](const Ev& x, const Ev& y) { return x.tick != y.tick ? x.tick < y.tick : x.order < y.order; });
  std::string trk;
  const std::uint32_t mpq = 60000000u / static_cast<std::uint32_t>(a.bpm);
  // The explicit length keeps the string from ending at its leading zero byte. The tempo follows
  // as microseconds per quarter note in three bytes: 120 bpm gives 500000, or 07 A1 20.
  trk += std::string("\x00\xFF\x51\x03", 4);
  trk.push_back(static_cast<char>(mpq >> 16));
  trk.push_back(static_cast<char>((mpq >> 8) & 0xFF));
  trk.push_back(static_cast<char>(mpq & 0xFF));
  trk += std::string("\x00\xFF\x58\x04\x04\x02\x18\x08", 8);
  std::uint64_t now = 0;
  for (const Ev& e : evs) {
    put_vlq(trk, static_cast<std::uint32_t>(e.tick - now));
    now = e.tick;
    trk.push_back(static_cast<char>(e.status));
    trk.push_back(static_cast<char>(e.d1));
    trk.push_back(static_cast<char>(e.d2));
  }
  // Pads the end-of-track event to the last bar line, so the track lasts whole bars even when its
  // final steps are silent.
  const std::uint64_t end = std::uint64_t(a.bars) * ppq * 4;
  put_vlq(trk, static_cast<std::uint32_t>(end > now ? end - now : 0));
  trk += std::string("\xFF\x2F\x00", 3);
  std::string s = std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01", 12);
  s.push_back(static_cast<char>(ppq >> 8));
  s.push_back(static_cast<char>(ppq & 0xFF));
  s += "MTrk";
  const std::uint32_t len = static_cast<std::uint32_t>(trk.size());
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
  return s + trk;
}

}  // namespace

const std::vector<std::string_view>& shipped_beat_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const Authoring& a : authorings()) n.push_back(a.name);
    return n;
  }();
  return names;
}

const std::string& shipped_beat_file(std::size_t index) {
  static const std::array<std::string, 8> files = [] {
    std::array<std::string, 8> f;
    // Indexing is unchecked, so the table must hold at least eight patterns. The position is also
    // the hash seed, so moving a pattern changes its ghosts, timing and velocities.
    for (std::size_t i = 0; i < 8; ++i) f[i] = author_smf(authorings()[i], i);
    return f;
  }();
  return files[index < 8 ? index : 0];
}

const std::vector<ShippedBeat>& shipped_beats() {
  static const std::vector<ShippedBeat> beats = [] {
    std::vector<ShippedBeat> out;
    for (std::size_t i = 0; i < 8; ++i) {
      auto b = read_beat(shipped_beat_file(i));
      if (!b.ok()) {
        std::fprintf(stderr, "a shipped beat reads %s\n", b.error().describe().c_str());
        std::abort();
      }
      out.push_back(std::move(b.value()));
    }
    return out;
  }();
  return beats;
}

}  // namespace quav::engine
