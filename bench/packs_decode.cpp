// Decoding throughput of our sample path (our WAV reader, libFLAC, libvorbisfile; folded to mono)
// beside libsndfile decoding the same bytes from memory to mono floats, in the same run.
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "packs/decode/decode.hpp"
#include "packs/tools/audio_files.hpp"

#ifdef QUAV_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

using namespace quav;
namespace af = packs::audio_files;

constexpr std::uint32_t kRate = 44100;
// A frame is one sample for each channel, so 441,000 frames of stereo make 882,000 interleaved
// values.
constexpr std::size_t kFrames = kRate * 10;  // ten seconds of stereo

// The name labels the benchmark and is the key that pairs our figure with the peer's in g_ours and
// g_peer.
struct File {
  std::string name, bytes;
};

// Built once and kept for the whole run. A file's position in the list is the argument the
// benchmarks receive, so adding a file means widening both DenseRange calls.
const std::vector<File>& files() {
  static const std::vector<File> all = [] {
    std::vector<float> tone(kFrames * 2);
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      // Left goes to even places and right to odd ones. The channels differ in pitch and level, so
      // a decoder that dropped one would give another mono signal.
      tone[2 * i] = static_cast<float>(0.5 * std::sin(2 * 3.141592653589793 * 220 * t));
      tone[2 * i + 1] = static_cast<float>(0.4 * std::sin(2 * 3.141592653589793 * 331 * t));
    }
    std::vector<std::int64_t> i16(tone.size()), i24(tone.size());
    std::vector<std::int32_t> f24(tone.size());
    for (std::size_t i = 0; i < tone.size(); ++i) {
      // Scaling by the largest positive value keeps both ends in range. A sample of 0.5 becomes
      // 16384 in 16 bits (16383.5, rounded away from zero) and 4194304 in 24 bits.
      i16[i] = std::lround(tone[i] * 32767.0);
      i24[i] = std::lround(tone[i] * 8388607.0);
      f24[i] = static_cast<std::int32_t>(i24[i]);
    }
    return std::vector<File>{
        {"wav16", af::wav_file({1, 2, kRate, 2, 16, false}, af::pcm_data(i16, 2))},
        {"wav24", af::wav_file({1, 2, kRate, 3, 24, false}, af::pcm_data(i24, 3))},
        {"flac24", *af::flac_file(f24, 2, kRate, 24)},
        {"ogg", *af::ogg_vorbis_file(tone, 2, kRate, 0.4f)},
    };
  }();
  return all;
}

// Filled after each benchmark's loop and read by main at the end. The benchmark library may call a
// function several times while it settles the iteration count; plain assignment keeps the last
// call's figure.
std::map<std::string, double> g_ours, g_peer;  // frames per second

// Thread CPU time: the figures stay comparable on a machine busy with other work.
double cpu_seconds() {
  timespec t{};
  // Only the calling thread is counted, so work handed to another thread would not show in the
  // figure.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_DecodeOurs(benchmark::State& state) {
  const File& f = files()[static_cast<std::size_t>(state.range(0))];
  double seconds = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    auto d = packs::decode_sample(f.name, f.bytes);
    seconds += cpu_seconds() - t0;
    // The length must match exactly, for Ogg Vorbis too: lossy coding changes the values, not the
    // number of frames.
    if (!d || d->frames.size() != kFrames) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(d);
  }
  // For example, 100 iterations in 0.5 CPU seconds give 441,000 * 100 / 0.5 = 88.2 million frames
  // a second.
  g_ours[f.name] = static_cast<double>(kFrames) * static_cast<double>(state.iterations()) / seconds;
  state.SetLabel(f.name);
}
BENCHMARK(BM_DecodeOurs)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

#ifdef QUAV_HAVE_SNDFILE
// The read position over bytes that it borrows and does not own. libsndfile hands its address back
// to each callback below as the void pointer.
struct Memory {
  const std::string* bytes;
  sf_count_t at = 0;
};
sf_count_t vio_length(void* d) { return static_cast<sf_count_t>(static_cast<Memory*>(d)->bytes->size()); }
sf_count_t vio_seek(sf_count_t offset, int whence, void* d) {
  auto& m = *static_cast<Memory*>(d);
  const auto size = static_cast<sf_count_t>(m.bytes->size());
  // The last case is SEEK_END, where the offset is usually negative: -10 in 1,000 bytes gives 990.
  m.at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m.at + offset : size + offset;
  return m.at;
}
sf_count_t vio_read(void* ptr, sf_count_t count, void* d) {
  auto& m = *static_cast<Memory*>(d);
  // The count is cut to what is left: asking for 256 bytes at 900 of 1,000 gives 100, and at the
  // end 0, which tells libsndfile the data is over.
  const sf_count_t n =
      std::max<sf_count_t>(0, std::min<sf_count_t>(count, static_cast<sf_count_t>(m.bytes->size()) - m.at));
  std::memcpy(ptr, m.bytes->data() + m.at, static_cast<std::size_t>(n));
  m.at += n;
  return n;
}
// The callback table has a place for writing, but the file is opened with SFM_READ, so this
// accepts nothing.
sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t vio_tell(void* d) { return static_cast<Memory*>(d)->at; }

// The same work with libsndfile: open from memory, read floats, fold to mono.
void BM_DecodeLibsndfile(benchmark::State& state) {
  const File& f = files()[static_cast<std::size_t>(state.range(0))];
  SF_VIRTUAL_IO vio{vio_length, vio_seek, vio_read, vio_write, vio_tell};
  double seconds = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    // A new position for each iteration starts at byte 0. It must live until sf_close, since the
    // callbacks go through it.
    Memory m{&f.bytes};
    // libsndfile wants the format field zero when it opens a file for reading.
    SF_INFO info{};
    SNDFILE* sf = sf_open_virtual(&vio, SFM_READ, &info, &m);
    if (!sf) {
      // A failed open leaves no handle to ask, so the error is fetched with a null one.
      state.SkipWithError(sf_strerror(nullptr));
      return;
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    // This call counts in frames, not single values, and may return fewer than asked, so the mono
    // buffer is sized from its result.
    const sf_count_t got = sf_readf_float(sf, interleaved.data(), info.frames);
    sf_close(sf);
    std::vector<float> mono(static_cast<std::size_t>(got));
    for (sf_count_t i = 0; i < got; ++i) {
      float sum = 0;
      // Channel c of frame i sits at i * channels + c. The sum is then averaged, so 0.5 and 0.4
      // fold to 0.45.
      for (int c = 0; c < info.channels; ++c) sum += interleaved[static_cast<std::size_t>(i * info.channels + c)];
      mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(info.channels);
    }
    seconds += cpu_seconds() - t0;
    if (static_cast<std::size_t>(got) != kFrames) state.SkipWithError("libsndfile read short");
    benchmark::DoNotOptimize(mono);
  }
  g_peer[f.name] = static_cast<double>(kFrames) * static_cast<double>(state.iterations()) / seconds;
  state.SetLabel(f.name);
}
BENCHMARK(BM_DecodeLibsndfile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)files();
  // The files were already encoded by the call above, so the first benchmark does not pay for it.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("decoding 10 s of 44.1 kHz stereo to mono, million frames a CPU second:\n");
  for (const auto& [name, fps] : g_ours) {
    // Looking with count() first matters, because operator[] would insert a zero for a missing
    // peer and the ratio would divide by it.
    if (g_peer.count(name))
      std::printf("  %-7s ours %7.1f, libsndfile %7.1f, ours / libsndfile = %.2f\n", name.c_str(), fps / 1e6,
                  g_peer[name] / 1e6, fps / g_peer[name]);
    else
      std::printf("  %-7s ours %7.1f (libsndfile not installed: no peer figure)\n", name.c_str(), fps / 1e6);
  }
  return 0;
}
