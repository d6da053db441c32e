// quav_sf2_render: renders a Standard MIDI File through a SoundFont into a WAV file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "sf2_synth/synthesizer.hpp"
#include "sf2_synth/tools/smf.hpp"
#include "sf2_synth/tools/wav.hpp"

namespace {

int usage() {
  std::fputs("usage: quav_sf2_render <bank.sf2> <song.mid> <out.wav> [--rate HZ] [--tail SECONDS]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quav::sf2_synth;
  std::vector<std::string> paths;
  int rate = 44100;
  double tail = 2.0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--rate" || a == "--tail") && i + 1 < argc) {
      char* end = nullptr;
      const double v = std::strtod(argv[++i], &end);
      if (!end || *end != '\0' || !(v >= 0) || v > 1e6) return usage();
      if (a == "--rate") rate = static_cast<int>(v);
      else tail = v;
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

  const double total_seconds = song->length_seconds + tail;
  if (total_seconds * rate > 3.0 * 3600 * 192000) {
    std::fputs("the song is too long to render\n", stderr);
    return 1;
  }
  const auto frames = static_cast<std::size_t>(total_seconds * rate);
  std::vector<float> left(frames), right(frames);
  std::size_t done = 0;
  for (const tools::MidiEvent& e : song->events) {
    const auto at = std::min(frames, static_cast<std::size_t>(e.seconds * rate));
    if (at > done) {
      (*synth)->render(left.data() + done, right.data() + done, at - done);
      done = at;
    }
    (*synth)->handle_midi(e.status & 0x0F, e.status & 0xF0, e.data1, e.data2);
  }
  if (frames > done) (*synth)->render(left.data() + done, right.data() + done, frames - done);

  auto written = quav::write_file_atomic(paths[2], tools::wav_bytes(left, right, static_cast<std::uint32_t>(rate)));
  if (!written.ok()) {
    std::fprintf(stderr, "%s: %s\n", paths[2].c_str(), written.error().c_str());
    return 1;
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s: %zu events, %.2f s of audio at %d Hz, written in %.2f s\n", paths[2].c_str(), song->events.size(),
              total_seconds, rate, took);
  return 0;
}
