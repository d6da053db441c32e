// quav_render: renders an engine piece with a command script, offline, to a WAV file and
// the position anchors as JSON lines.
//
//   quav_render score.json script.txt out.wav anchors.jsonl [--rate 48000] [--channels 2]
//               [--period 480] [--seconds S]
//
// Script lines: "<frame> <command> [arguments]", applied at the start of the first period
// that begins at or after that frame; '#' starts a comment. Commands: play, pause, stop <tick>,
// seek <tick>, speed <scale>, loop <startTick> <endTick>, clear-loop, click <0|1>,
// subdivision <0|1|2>, audible <mask>, channel-gain <channel> <gain>, volume <v>,
// click-gain <g>, drone <note> <gain>, drone off, count-in <beats> <atTick> <beatMs> <leadMs>,
// metronome-start [key=value ...], metronome-update [key=value ...], metronome-stop, end.
// Metronome keys: bpm, beats, accents, subdivision, skip, count-in, muted, beat (a shipped
// beat number, or a name), start-bar, ramp=start:target:increase:every, seed.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "engine/control.hpp"
#include "engine/offline.hpp"

using namespace quav;
using namespace quav::engine;

namespace {

// A command waiting for its frame. The line field keeps the 1-based position in the script file,
// because sorting by frame loses it and the error messages still need it.
struct ScriptLine {
  std::uint64_t frame = 0;
  std::string command;
  std::vector<std::string> args;
  int line = 0;
};

// Ends the process with status 1. Being noreturn, it lets number() and to_command() finish on a
// failure branch without returning a value.
[[noreturn]] void die(const std::string& text) {
  std::cerr << "quav_render: " << text << "\n";
  std::exit(1);
}

template <class T>
T number(const std::string& text, int line, const char* what) {
  std::istringstream in(text);
  T v{};
  in >> v;
  if (!in || !in.eof()) die("line " + std::to_string(line) + ": " + what + " is not a number: " + text);
  return v;
}

// Goes through a wide integer because a stream reads a std::uint8_t as a single character: "7"
// would become 55. The range is tested before the cast, otherwise 256 would wrap to 0.
std::uint8_t small(const std::string& text, int line, const char* what, unsigned max = 255) {
  const auto v = number<unsigned long long>(text, line, what);
  if (v > max) die("line " + std::to_string(line) + ": " + what + " is out of range: " + text);
  return static_cast<std::uint8_t>(v);
}

// Fills a settings value from key=value words, keeping the struct's defaults for keys that aren't
// given; a repeated key overwrites the earlier one. The seed travels separately through the
// reference and changes only when a seed key is present.
MetronomeSettings metronome_settings(const ScriptLine& l, std::uint64_t& seed) {
  MetronomeSettings s;
  for (const std::string& a : l.args) {
    const auto eq = a.find('=');
    if (eq == std::string::npos) die("line " + std::to_string(l.line) + ": expected key=value, got " + a);
    const std::string k = a.substr(0, eq), v = a.substr(eq + 1);
    // A tempo too large for 16 bits is clamped, not refused: 70000 becomes 65535. The keys read
    // through small() end the program instead.
    if (k == "bpm")
      s.bpm = static_cast<std::uint16_t>(std::min(number<unsigned>(v, l.line, "bpm"), 65535u));
    else if (k == "beats")
      s.beats = small(v, l.line, "beats");
    else if (k == "accents")
      s.accents = small(v, l.line, "accents");
    else if (k == "subdivision")
      s.subdivision = small(v, l.line, "subdivision");
    else if (k == "skip")
      s.skipPercent = small(v, l.line, "skip", 100);
    else if (k == "count-in")
      s.countIn = small(v, l.line, "count-in", 1);
    else if (k == "muted")
      s.muted = small(v, l.line, "muted", 1);
    else if (k == "start-bar")
      s.startBar = number<std::uint32_t>(v, l.line, "start-bar");
    else if (k == "seed")
      seed = number<std::uint64_t>(v, l.line, "seed");
    else if (k == "beat") {
      // Giving a beat also switches the sound to a drum beat. Shipped names are tried first and
      // stored as their table index; only a text that matches no name is read as a number from 0
      // to 255.
      s.sound.kind = kSoundDrumBeat;
      const auto& names = shipped_beat_names();
      bool found = false;
      for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == v) {
          s.sound.beat = static_cast<std::uint8_t>(i);
          found = true;
        }
      if (!found) s.sound.beat = small(v, l.line, "beat");
    } else if (k == "ramp") {
      unsigned a1, a2, a3, a4;
      // The count is tested first, so the four variables are compared only once sscanf has filled
      // them all. "80:120:5:4" becomes the ramp {80, 120, 5, 4}.
      if (std::sscanf(v.c_str(), "%u:%u:%u:%u", &a1, &a2, &a3, &a4) != 4 || a1 > 65535 || a2 > 65535 || a3 > 65535 ||
          a4 > 65535)
        die("line " + std::to_string(l.line) + ": ramp is start:target:increase:every");
      s.has_ramp = true;
      s.ramp = {static_cast<std::uint16_t>(a1), static_cast<std::uint16_t>(a2), static_cast<std::uint16_t>(a3),
                static_cast<std::uint16_t>(a4)};
    } else {
      die("line " + std::to_string(l.line) + ": unknown metronome key " + k);
    }
  }
  return s;
}

// Turns a script line into an engine command. It runs when the line falls due, not when the script
// is read, so a bad argument ends the program part-way through rendering, before either output
// file is written.
EngineCommand to_command(const ScriptLine& l) {
  const auto& a = l.args;
  // Must run before an argument is indexed. The returns below rely on the comma operator, which
  // completes need() before it evaluates the command on its right.
  auto need = [&](std::size_t n) {
    if (a.size() != n)
      die("line " + std::to_string(l.line) + ": " + l.command + " takes " + std::to_string(n) + " arguments");
  };
  const std::string& c = l.command;
  if (c == "play") return need(0), EngineCommand::play();
  if (c == "pause") return need(0), EngineCommand::pause();
  if (c == "stop") return need(1), EngineCommand::stop(number<std::uint64_t>(a[0], l.line, "tick"));
  if (c == "seek") return need(1), EngineCommand::seek(number<std::uint64_t>(a[0], l.line, "tick"));
  if (c == "speed") return need(1), EngineCommand::set_speed(number<double>(a[0], l.line, "scale"));
  if (c == "loop")
    return need(2), EngineCommand::set_loop(number<std::uint64_t>(a[0], l.line, "tick"),
                                            number<std::uint64_t>(a[1], l.line, "tick"));
  if (c == "clear-loop") return need(0), EngineCommand::clear_loop();
  if (c == "click") return need(1), EngineCommand::set_click(small(a[0], l.line, "click", 1));
  if (c == "subdivision") return need(1), EngineCommand::set_click_subdivision(small(a[0], l.line, "subdivision", 2));
  if (c == "audible") return need(1), EngineCommand::set_audible_channels(number<std::uint64_t>(a[0], l.line, "mask"));
  if (c == "channel-gain")
    return need(2),
           EngineCommand::set_channel_gain(small(a[0], l.line, "channel"), number<float>(a[1], l.line, "gain"));
  if (c == "volume") return need(1), EngineCommand::set_volume(number<float>(a[0], l.line, "volume"));
  if (c == "click-gain") return need(1), EngineCommand::set_click_gain(number<float>(a[0], l.line, "gain"));
  if (c == "drone") {
    // The one-word form is handled before need(2), which would refuse it. In the two-word form the
    // script gives note then gain, while set_drone takes the gain before the note.
    if (a.size() == 1 && a[0] == "off") return EngineCommand::set_drone(0, 0, 0);
    need(2);
    return EngineCommand::set_drone(1, number<float>(a[1], l.line, "gain"), small(a[0], l.line, "note"));
  }
  if (c == "count-in") {
    need(4);
    return EngineCommand::play_with_count_in(
        number<std::uint32_t>(a[0], l.line, "beats"), number<std::uint64_t>(a[1], l.line, "tick"),
        number<double>(a[2], l.line, "beatMs"), number<double>(a[3], l.line, "leadMs"));
  }
  if (c == "metronome-start") {
    // The drawn seed stands unless the line has its own seed key, which makes a run repeatable as
    // far as the seed decides it.
    std::uint64_t seed = metronome_seed();
    MetronomeSettings s = metronome_settings(l, seed);
    return EngineCommand::metronome_start(seed, s);
  }
  if (c == "metronome-update") {
    // An update carries no seed. The variable only satisfies metronome_settings(), so a seed key
    // here is parsed and then dropped.
    std::uint64_t seed = 0;
    return EngineCommand::metronome_update(metronome_settings(l, seed));
  }
  if (c == "metronome-stop") return need(0), EngineCommand::metronome_stop();
  // The "end" command doesn't arrive here, since main() skips it before converting.
  die("line " + std::to_string(l.line) + ": unknown command " + c);
}

std::vector<ScriptLine> read_script(const std::string& text) {
  std::vector<ScriptLine> out;
  std::istringstream in(text);
  std::string raw;
  int n = 0;
  while (std::getline(in, raw)) {
    ++n;
    // Cutting at '#' comes before splitting into words, so a line holding only a comment becomes
    // empty and is skipped below, though it still counts towards the line number.
    if (auto h = raw.find('#'); h != std::string::npos) raw.resize(h);
    std::istringstream words(raw);
    std::string frame;
    if (!(words >> frame)) continue;
    ScriptLine l;
    l.line = n;
    l.frame = number<std::uint64_t>(frame, n, "frame");
    if (!(words >> l.command)) die("line " + std::to_string(n) + ": a frame without a command");
    for (std::string w; words >> w;) l.args.push_back(w);
    out.push_back(std::move(l));
  }
  // The sort must be stable: commands for the same frame are sent in the order they were written,
  // such as a seek followed by play.
  std::stable_sort(out.begin(), out.end(), [](const ScriptLine& x, const ScriptLine& y) { return x.frame < y.frame; });
  return out;
}

// Builds the whole file in memory: a RIFF header with one format chunk, then the samples as 32-bit
// floats.
std::string wav_bytes(const std::vector<float>& audio, std::uint32_t rate, std::uint16_t channels) {
  std::string s;
  // Writes the lowest byte first whatever the host's byte order: 48000 is 0xBB80 and gives 80 BB
  // 00 00.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
  };
  const auto data = static_cast<std::uint32_t>(audio.size() * 4);
  s += "RIFF";
  // The RIFF size leaves out its own first 8 bytes. The 36 is 4 for "WAVE", 24 for the format
  // chunk with its header and 8 for the data chunk's header.
  u32(36 + data);
  s += "WAVEfmt ";
  u32(16);
  // Format code 3 means IEEE float samples; code 1 would make players read the same bytes as
  // integers.
  u16(3);
  u16(channels);
  u32(rate);
  // Bytes per second, then bytes per frame: stereo at 48000 gives 384000 and 8.
  u32(rate * channels * 4);
  u16(static_cast<std::uint16_t>(channels * 4));
  u16(32);
  s += "data";
  u32(data);
  // Samples are copied as they lie in memory, so the little-endian layout WAV expects depends on a
  // little-endian host.
  s.append(reinterpret_cast<const char*>(audio.data()), audio.size() * 4);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> pos;
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  std::size_t period = 480;
  double seconds = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop doesn't also count the value as a
    // file name.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(a + " needs a value");
      return argv[++i];
    };
    if (a == "--rate")
      rate = number<std::uint32_t>(value(), 0, "rate");
    else if (a == "--channels")
      channels = static_cast<std::uint16_t>(std::min(number<unsigned>(value(), 0, "channels"), 64u));
    else if (a == "--period")
      period = number<std::size_t>(value(), 0, "period");
    else if (a == "--seconds")
      seconds = number<double>(value(), 0, "seconds");
    else
      pos.push_back(a);
  }
  // NaN needs its own test because every ordered comparison with it is false. A negative value
  // passes and means that no length was given.
  if (seconds > 86400 || std::isnan(seconds)) die("--seconds is at most 86400");
  // An unknown option was collected as a file name, so it makes the count differ from four and
  // ends here with the usage text.
  if (pos.size() != 4 || rate < 8000 || rate > 384000 || channels == 0 || period == 0 || period > 65536)
    die("usage: quav_render score.json script.txt out.wav anchors.jsonl [--rate R] [--channels C] [--period N] "
        "[--seconds S]");
  auto piece_text = read_file(pos[0], 256 << 20);
  if (!piece_text.ok()) die(pos[0] + ": " + piece_text.error());
  auto json = parse_json_strict(*piece_text);
  if (!json.ok()) die(pos[0] + ": " + json.error());
  auto req = load_request_from_json(*json);
  if (!req.ok()) die(pos[0] + ": " + req.error());
  auto piece = build_piece(std::move(req.value()));
  if (!piece.ok()) die(pos[0] + ": " + std::string(piece_error_name(piece.error())));
  auto script_text = read_file(pos[1], 16 << 20);
  if (!script_text.ok()) die(pos[1] + ": " + script_text.error());
  auto script = read_script(*script_text);

  std::uint64_t total;
  if (seconds >= 0) {
    // Fractions of a frame are dropped; 2.5 seconds at 48000 is 120000 frames.
    total = static_cast<std::uint64_t>(seconds * rate);
  } else {
    // Without --seconds the length is the piece, capped at an hour, plus one second: 10 seconds at
    // 48000 gives 528000 frames. An "end" line replaces that, and with several the one latest in
    // frame order wins.
    total = static_cast<std::uint64_t>((std::min(piece->end_seconds(), 3600.0) + 1.0) * rate);
    for (const ScriptLine& l : script)
      if (l.command == "end") total = l.frame;
  }
  OfflineRenderer r(rate, channels);
  // The piece is moved out here, so its length has to be read before this point.
  auto boxed = std::make_unique<Piece>(std::move(piece.value()));
  // Loading is queued ahead of the script, so commands for frame 0 come after it.
  if (r.push(EngineCommand::load_piece(std::move(boxed)))) die("the engine's queue is full");
  std::size_t next = 0;
  while (r.frames_rendered() < total) {
    // With a period of 480, a command for frame 500 goes out at 960. One that falls after the
    // start of the last period is not sent.
    while (next < script.size() && script[next].frame <= r.frames_rendered()) {
      if (script[next].command != "end") {
        auto sent = r.send(to_command(script[next]));
        // A command the engine refuses is reported and rendering goes on, unlike a line that can't
        // be parsed.
        if (!sent.ok()) std::cerr << "quav_render: line " << script[next].line << ": " << sent.error() << "\n";
      }
      ++next;
    }
    // The last period is cut to land exactly on the total: 1000 frames in periods of 480 run as
    // 480, 480 and 40.
    r.period(static_cast<std::size_t>(std::min<std::uint64_t>(period, total - r.frames_rendered())));
  }
  // The audio is written first, so it stays on disk if writing the anchors then fails.
  if (auto w = write_file_atomic(pos[2], wav_bytes(r.audio, rate, channels)); !w.ok()) die(pos[2] + ": " + w.error());
  std::string lines;
  for (const AnchorEntry& e : r.entries) lines += dump_json(anchor_entry_json(e)) + "\n";
  if (auto w = write_file_atomic(pos[3], lines); !w.ok()) die(pos[3] + ": " + w.error());
  std::cout << "rendered " << r.frames_rendered() << " frames, " << r.entries.size() << " anchors\n";
  return 0;
}
