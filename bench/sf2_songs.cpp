#include "bench/sf2_songs.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

namespace quav::bench {
namespace {

constexpr int kTicks = 480;  // per quarter note
constexpr int kBars = 16;
constexpr int kBar = 4 * kTicks;

struct Event {
  int tick;
  int order;  // at one tick: note-offs, then controllers, then note-ons
  std::string bytes;
};

class SongWriter {
 public:
  explicit SongWriter(int channels) : tracks_(static_cast<std::size_t>(channels) + 1) {}

  void tempo(int tick, int micros_per_quarter) {
    const auto m = static_cast<std::uint32_t>(micros_per_quarter);
    add(0, tick, 1,
        {'\xFF', '\x51', '\x03', static_cast<char>(m >> 16), static_cast<char>(m >> 8 & 0xFF),
         static_cast<char>(m & 0xFF)});
  }
  // Tracks are numbered from 1 (track 0 is the tempo map); `ch` is the MIDI channel.
  void note(int track, int ch, int tick, int length, int key, int velocity) {
    key = std::clamp(key, 0, 127);
    add(track, tick, 2, msg(0x90 | ch, key, std::clamp(velocity, 1, 127)));
    add(track, tick + std::max(length, 1), 0, msg(0x80 | ch, key, 0));
  }
  void cc(int track, int ch, int tick, int number, int value) {
    add(track, tick, 1, msg(0xB0 | ch, number, std::clamp(value, 0, 127)));
  }
  void program(int track, int ch, int tick, int p) { add(track, tick, 1, msg(0xC0 | ch, p, -1)); }
  void bend(int track, int ch, int tick, int value) {
    value = std::clamp(value, 0, 16383);
    add(track, tick, 1, msg(0xE0 | ch, value & 0x7F, value >> 7));
  }

  std::string file() {
    std::string f("MThd\0\0\0\x06\0\x01", 10);
    f.push_back(static_cast<char>(tracks_.size() >> 8));
    f.push_back(static_cast<char>(tracks_.size() & 0xFF));
    f.push_back(static_cast<char>(kTicks >> 8));
    f.push_back(static_cast<char>(kTicks & 0xFF));
    for (auto& events : tracks_) {
      std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
      });
      std::string t;
      int now = 0;
      for (const Event& e : events) {
        vlq(t, static_cast<std::uint32_t>(e.tick - now));
        now = e.tick;
        t += e.bytes;
      }
      vlq(t, 0);
      t += std::string("\xFF\x2F\x00", 3);
      f += "MTrk";
      for (int i = 3; i >= 0; --i) f.push_back(static_cast<char>(t.size() >> (8 * i) & 0xFF));
      f += t;
    }
    return f;
  }

 private:
  static std::string msg(int status, int d1, int d2) {
    std::string s{static_cast<char>(status), static_cast<char>(d1)};
    if (d2 >= 0) s.push_back(static_cast<char>(d2));
    return s;
  }
  static void vlq(std::string& t, std::uint32_t v) {
    char b[5];
    int n = 0;
    do b[n++] = static_cast<char>(v & 0x7F), v >>= 7;
    while (v);
    for (int i = n - 1; i >= 0; --i) t.push_back(static_cast<char>(b[i] | (i ? 0x80 : 0)));
  }
  void add(int track, int tick, int order, std::string bytes) {
    tracks_[static_cast<std::size_t>(track)].push_back({tick, order, std::move(bytes)});
  }

  std::vector<std::vector<Event>> tracks_;
};

// A small fixed generator, so every run writes the same songs.
class Dice {
 public:
  int below(int n) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state_ >> 33) % static_cast<std::uint64_t>(n));
  }

 private:
  std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

// Eight bars of C, Am, F, G, Em, F, Dm, G: the chord tone `i` of `bar`, climbing by octaves.
int chord_tone(int bar, int i) {
  static constexpr int roots[8] = {0, 9, 5, 7, 4, 5, 2, 7};
  static constexpr bool minor[8] = {false, true, false, false, true, false, true, false};
  static constexpr int major_tones[4] = {0, 4, 7, 11}, minor_tones[4] = {0, 3, 7, 10};
  const int b = bar % 8;
  const int* tones = minor[b] ? minor_tones : major_tones;
  return roots[b] + tones[i % 4] + 12 * (i / 4);
}

// A part that plays `notes` chord tones every `step` ticks from `base` (a C), starting
// `rotate` tones up the chord on each step (0: block chords, 1: an arpeggio).
struct Part {
  int track, channel, base, step, notes, rotate;
  int velocity;
  double length;   // of the step
  int offset = 0;  // ticks into each step
};

void play_part(SongWriter& w, Dice& dice, const Part& p, int from_bar = 0, int to_bar = kBars) {
  for (int bar = from_bar; bar < to_bar; ++bar) {
    for (int s = 0, tick = bar * kBar + p.offset; tick < (bar + 1) * kBar; ++s, tick += p.step) {
      for (int n = 0; n < p.notes; ++n) {
        const int key = p.base + chord_tone(bar, s * p.rotate + n);
        w.note(p.track, p.channel, tick, static_cast<int>(p.step * p.length), key, p.velocity - 8 + dice.below(17));
      }
    }
  }
}

// A stepwise melody over the scale of C on 16th or 8th notes, bending up to a note now and
// then: the bend rises by `range` over an eighth, holds and falls back.
void melody(SongWriter& w, Dice& dice, int track, int ch, int base, int step, int velocity, bool bends) {
  static constexpr int scale[7] = {0, 2, 4, 5, 7, 9, 11};
  int degree = 7;
  for (int tick = 0; tick < kBars * kBar; tick += step) {
    degree = std::clamp(degree + dice.below(5) - 2, 0, 13);
    const int key = base + scale[degree % 7] + 12 * (degree / 7);
    w.note(track, ch, tick, step - step / 8, key, velocity - 10 + dice.below(21));
    if (bends && tick % kBar == 2 * kTicks) {
      for (int k = 0; k <= 8; ++k) w.bend(track, ch, tick + k * kTicks / 16, 8192 + k * 512);
      for (int k = 0; k <= 8; ++k) w.bend(track, ch, tick + kTicks + k * kTicks / 16, 8192 + (8 - k) * 512 - (k == 0));
    }
  }
}

// Kick, snare and hi-hats on 16ths, a crash on each bar and a tom fill every fourth bar.
void drums(SongWriter& w, Dice& dice, int track, bool sixteenths) {
  const int hat = sixteenths ? kTicks / 4 : kTicks / 2;
  for (int bar = 0; bar < kBars; ++bar) {
    const int t0 = bar * kBar;
    w.note(track, 9, t0, kTicks, 49, 100);
    for (int t = 0; t < kBar; t += hat) w.note(track, 9, t0 + t, hat / 2, t % kTicks ? 42 : 46, 60 + dice.below(40));
    for (int beat = 0; beat < 4; ++beat) {
      const int t = t0 + beat * kTicks;
      w.note(track, 9, t, kTicks / 4, beat % 2 ? 38 : 36, 100 + dice.below(20));
      if (sixteenths && beat % 2 == 0) w.note(track, 9, t + kTicks / 2 + kTicks / 4, kTicks / 4, 36, 90);
    }
    if (bar % 4 == 3)
      for (int k = 0; k < 8; ++k) w.note(track, 9, t0 + 3 * kTicks + k * kTicks / 8, kTicks / 8, 50 - 2 * k, 110);
  }
}

// The pedal goes down just after each half bar starts and up just before it ends.
void sustain(SongWriter& w, int track, int ch) {
  for (int t = 0; t < kBars * kBar; t += kBar / 2) {
    w.cc(track, ch, t + 10, 64, 127);
    w.cc(track, ch, t + kBar / 2 - 10, 64, 0);
  }
}

void setup(SongWriter& w, int track, int ch, int program, int volume, int pan) {
  w.program(track, ch, 0, program);
  w.cc(track, ch, 0, 7, volume);
  w.cc(track, ch, 0, 10, pan);
  w.cc(track, ch, 0, 11, 127);
}

// About 14 notes a second: arpeggios in the right hand, octaves in the left, the pedal on.
std::string piano_solo() {
  SongWriter w(1);
  Dice dice;
  w.tempo(0, 500000);
  w.tempo(8 * kBar, 460000);
  setup(w, 1, 0, 0, 110, 64);
  play_part(w, dice, {1, 0, 60, kTicks / 4, 1, 1, 80, 0.9});
  play_part(w, dice, {1, 0, 36, kTicks, 2, 0, 90, 0.95});
  play_part(w, dice, {1, 0, 48, kTicks, 1, 2, 70, 0.45, kTicks / 2});
  sustain(w, 1, 0);
  w.program(1, 0, 8 * kBar, 1);
  return w.file();
}

// About 50 notes a second on six channels and drums.
std::string mid_band() {
  SongWriter w(7);
  Dice dice;
  w.tempo(0, 500000);
  setup(w, 1, 0, 0, 90, 50);    // piano
  setup(w, 2, 1, 33, 110, 64);  // bass
  setup(w, 3, 2, 27, 85, 90);   // clean guitar
  setup(w, 4, 3, 29, 95, 40);   // overdriven lead
  setup(w, 5, 4, 48, 80, 64);   // strings
  setup(w, 6, 5, 16, 70, 80);   // organ
  w.cc(7, 9, 0, 7, 110);
  play_part(w, dice, {1, 0, 48, kTicks / 2, 3, 0, 75, 0.8});
  play_part(w, dice, {2, 1, 24, kTicks / 2, 1, 2, 100, 0.9});
  play_part(w, dice, {3, 2, 52, kTicks / 2, 3, 0, 70, 0.5});
  melody(w, dice, 4, 3, 60, kTicks / 4, 95, true);
  play_part(w, dice, {5, 4, 48, kBar, 3, 0, 70, 1.0});
  play_part(w, dice, {6, 5, 60, kTicks, 3, 1, 65, 0.9});
  for (int t = 0; t < kBars * kBar; t += kTicks / 4) w.cc(5, 4, t, 11, 90 + (t / (kTicks / 4)) % 32);
  sustain(w, 1, 0);
  w.program(3, 2, 8 * kBar, 26);
  drums(w, dice, 7, true);
  return w.file();
}

// About 136 notes a second: fifteen melodic channels and drums, with program changes half
// way, bends on two leads, sustain on piano and harp, and a modulation wheel on the strings.
std::string full_band() {
  SongWriter w(16);
  Dice dice;
  w.tempo(0, 500000);
  w.tempo(8 * kBar, 480000);
  struct Channel {
    int program, volume, pan;
  };
  static constexpr std::array<Channel, 16> channels = {{{0, 90, 40},
                                                        {33, 110, 64},
                                                        {27, 80, 100},
                                                        {81, 85, 30},
                                                        {48, 75, 64},
                                                        {61, 80, 90},
                                                        {16, 65, 20},
                                                        {73, 80, 70},
                                                        {12, 75, 50},
                                                        {0, 110, 64},
                                                        {52, 70, 64},
                                                        {46, 75, 110},
                                                        {11, 75, 15},
                                                        {7, 70, 80},
                                                        {65, 85, 55},
                                                        {45, 80, 75}}};
  for (int ch = 0; ch < 16; ++ch)
    if (ch != 9) setup(w, ch + 1, ch, channels[ch].program, channels[ch].volume, channels[ch].pan);
  const int q = kTicks, e = kTicks / 2, s = kTicks / 4;
  const Part parts[] = {
      {1, 0, 60, s, 2, 1, 75, 0.9},   {2, 1, 24, s, 1, 2, 100, 0.8},     {3, 2, 52, e, 4, 0, 70, 0.5},
      {5, 4, 48, q, 4, 0, 65, 1.0},   {6, 5, 60, q, 3, 0, 85, 0.3, e},   {7, 6, 48, e, 3, 0, 60, 0.9},
      {9, 8, 72, s, 1, 3, 80, 0.7},   {11, 10, 48, kBar, 3, 0, 60, 1.0}, {12, 11, 60, s, 1, 1, 70, 0.9},
      {13, 12, 72, e, 2, 1, 70, 0.8}, {14, 13, 60, s, 1, 2, 75, 0.5},    {16, 15, 60, e, 2, 2, 80, 0.3},
  };
  for (const Part& p : parts) play_part(w, dice, p);
  melody(w, dice, 4, 3, 72, s, 90, true);
  melody(w, dice, 8, 7, 72, s, 80, false);
  melody(w, dice, 15, 14, 60, e, 90, true);
  drums(w, dice, 10, true);
  sustain(w, 1, 0);
  sustain(w, 12, 11);
  for (int t = 0; t < kBars * kBar; t += kTicks / 8) w.cc(5, 4, t, 1, (t / (kTicks / 8)) % 128);
  for (int t = 0; t < kBars * kBar; t += kTicks / 4) w.cc(5, 4, t, 11, 80 + (t / (kTicks / 4)) % 48);
  w.program(8, 7, 8 * kBar, 72);
  w.program(14, 13, 8 * kBar, 4);
  w.program(4, 3, 8 * kBar, 80);
  return w.file();
}

}  // namespace

std::vector<GeneratedSong> sf2_generated_songs() {
  return {{"piano_solo", piano_solo()}, {"mid_band", mid_band()}, {"full_band", full_band()}};
}

}  // namespace quav::bench
