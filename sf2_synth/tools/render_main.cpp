// quav_sf2_render: renders a Standard MIDI File through a SoundFont into a WAV file, writing it
// as it renders so that a song of any length takes the same memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "sf2_synth/synthesizer.hpp"
#include "sf2_synth/tools/smf.hpp"
#include "sf2_synth/tools/wav.hpp"

namespace {

// The most frames rendered and written at a time. It sets the size of both channel buffers, so
// memory for audio does not grow with the song.
constexpr std::size_t kRenderFrames = 4096;

// Returns the exit status for a bad command line, 2, so that callers can write return usage().
// Failures while loading or writing give 1.
int usage() {
  std::fputs(
      "usage: quav_sf2_render <bank.sf2> <song.mid> <out.wav> [--rate HZ] [--tail SECONDS] [--float]\n"
      "  --float  writes 32-bit float samples, which keep what lies beyond full scale\n",
      stderr);
  return 2;
}

}  // namespace

// Options may stand anywhere among the three paths. Inputs are loaded and the length is checked
// before the output is opened, so an unreadable song or font leaves an existing output file alone.
int main(int argc, char** argv) {
  using namespace quav::sf2_synth;
  std::vector<std::string> paths;
  int rate = 44100;
  double tail = 2.0;
  auto format = tools::WavFormat::Pcm16;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option without a value after it fails this test, falls through to the branch for unknown
    // options and prints the usage.
    if ((a == "--rate" || a == "--tail") && i + 1 < argc) {
      char* end = nullptr;
      const double v = std::strtod(argv[++i], &end);
      // Text after the number, as in 44100x, is refused. Writing !(v >= 0) also catches NaN, which
      // v < 0 would let through, and the upper limit keeps the cast to int in range.
      if (!end || *end != '\0' || !(v >= 0) || v > 1e6) return usage();
      if (a == "--rate")
        rate = static_cast<int>(v);
      else
        tail = v;
    } else if (a == "--float") {
      format = tools::WavFormat::Float32;
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() != 3) return usage();

  const auto started = std::chrono::steady_clock::now();
  auto font = sf2_read_bank_file(paths[0]);
  if (!font.ok()) {
    std::fprintf(stderr, "%s: %s\n", paths[0].c_str(), to_string(font.error()).c_str());
    return 1;
  }
  // Refuses songs over 64 MiB, as the whole file is held in memory.
  auto bytes = quav::read_file(paths[1], 64u << 20);
  if (!bytes.ok()) {
    std::fprintf(stderr, "%s: %s\n", paths[1].c_str(), bytes.error().c_str());
    return 1;
  }
  auto song = tools::read_smf(*bytes);
  if (!song.ok()) {
    std::fprintf(stderr, "%s: %s\n", paths[1].c_str(), song.error().c_str());
    return 1;
  }
  auto synth = Synthesizer::create(*font, SynthesizerSettings{rate, 64, 256});
  if (!synth.ok()) {
    std::fprintf(stderr, "%s\n", to_string(synth.error()).c_str());
    return 1;
  }

  // The song's length is the time of its last event, so without a tail the final notes would be
  // cut off while they fade.
  const double total_seconds = song->length_seconds + tail;
  // Compared as doubles before the cast below, because converting a double that is too large for
  // size_t is undefined. The negated form also refuses NaN.
  if (!(total_seconds * rate < static_cast<double>(tools::WavWriter::max_frames(format)))) {
    std::fputs("the song is too long for a WAV file\n", stderr);
    return 1;
  }
  const auto frames = static_cast<std::size_t>(total_seconds * rate);
  auto out = tools::WavWriter::open(paths[2], static_cast<std::uint32_t>(rate), format);
  if (!out.ok()) {
    std::fprintf(stderr, "%s\n", out.error().c_str());
    return 1;
  }
  tools::WavWriter& wav = **out;

  std::vector<float> left(kRenderFrames), right(kRenderFrames);
  std::size_t done = 0;
  // Takes an absolute frame, not a count. done moves on across calls, so a target already reached
  // renders nothing, and events that share a frame are applied back to back.
  auto render_to = [&](std::size_t until) -> bool {
    while (done < until) {
      const std::size_t n = std::min(until - done, kRenderFrames);
      (*synth)->render(left.data(), right.data(), n);
      if (auto w = wav.write(left.data(), right.data(), n); !w.ok()) {
        std::fprintf(stderr, "%s\n", w.error().c_str());
        return false;
      }
      done += n;
    }
    return true;
  };
  // Audio is rendered up to an event's frame before the event is applied, which places it to the
  // sample: 1.5 s at 44100 Hz is frame 66150. This needs events in time order. The status byte
  // splits into channel and command, so 0x93 is command 0x90 on channel 3.
  for (const tools::MidiEvent& e : song->events) {
    if (!render_to(std::min(frames, static_cast<std::size_t>(e.seconds * rate)))) return 1;
    (*synth)->handle_midi(e.status & 0x0F, e.status & 0xF0, e.data1, e.data2);
  }
  if (!render_to(frames)) return 1;
  if (auto f = wav.finish(); !f.ok()) {
    std::fprintf(stderr, "%s\n", f.error().c_str());
    return 1;
  }

  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const bool is_float = format == tools::WavFormat::Float32;
  std::printf("%s: %zu events, %.2f s of audio at %d Hz in %s, written in %.2f s\n", paths[2].c_str(),
              song->events.size(), total_seconds, rate, is_float ? "32-bit float" : "16 bits", took);
  // Each stereo frame holds two samples, and the clipped count is given per sample.
  const auto samples = static_cast<unsigned long long>(2 * wav.frames());
  const auto clipped = static_cast<unsigned long long>(wav.clipped());
  if (is_float)
    std::printf("%llu of %llu samples beyond full scale, kept as they are\n", clipped, samples);
  else
    std::printf("%llu of %llu samples clipped%s\n", clipped, samples, clipped > 0 ? " (--float keeps them)" : "");
  if (wav.non_finite() > 0)
    std::printf("%llu samples were not finite and were written as silence\n",
                static_cast<unsigned long long>(wav.non_finite()));
  return 0;
}
