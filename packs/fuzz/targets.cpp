/*
 * Runs one fuzz input through the SFZ parser or a sample decoder and checks what comes back. A
 * result of 1 marks a broken rule and 0 a pass; refusing the input is a pass as long as the error
 * has a text. Decoder inputs stay in memory, while the SFZ target writes part of its input to a
 * temporary folder so that an include has a real file to find. The same targets also supply the
 * starting inputs for a corpus.
 */
#include "packs/fuzz/targets.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "packs/decode/decode.hpp"
#include "packs/sfz/parser.hpp"
#include "packs/tools/audio_files.hpp"

namespace quav::packs::fuzz {

namespace {

namespace fs = std::filesystem;

// The folder is made on the first call and kept for the life of the process, so processes running
// side by side do not overwrite each other's include file. mkdtemp fills in the template in place,
// which is why it is a mutable string; if it fails, the temporary folder itself is used.
const fs::path& sfz_folder() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "quav-sfz-fuzz-XXXXXX").string();
    const char* made = mkdtemp(tmpl.data());
    return made ? fs::path(made) : fs::temp_directory_path();
  }();
  return dir;
}

int run_sfz(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  // Without a NUL, `nul` is npos and this takes the whole input, leaving the include text empty.
  const std::string_view main = bytes.substr(0, nul);
  const std::string_view included = nul == std::string_view::npos ? std::string_view() : bytes.substr(nul + 1);
  {
    // The inner scope closes the file before the parser opens it, and truncating removes the text
    // of the previous run even when this one has none.
    std::ofstream out(sfz_folder() / "inc.sfz", std::ios::binary | std::ios::trunc);
    out.write(included.data(), static_cast<std::streamsize>(included.size()));
  }
  const PackRoot root(sfz_folder());
  SfzIncludeContext context{{}, &root, {}};
  auto parsed = parse_sfz(std::string(main), context);
  if (!parsed) return parsed.error().empty() ? 1 : 0;
  // A region the parser accepts must name a sample, and its sequence length and position count
  // from 1.
  for (const SfzRegion& r : parsed->regions)
    if (r.sample.empty() || r.seq_length == 0 || r.seq_position == 0) return 1;
  return 0;
}

int run_decode(const char* name, std::string_view bytes) {
  auto decoded = decode_sample(name, bytes);
  if (!decoded) return decoded.error().empty() ? 1 : 0;
  // The limit depends on the rate, so both are checked together.
  if (decoded->frames.size() > max_frames(decoded->sample_rate) || decoded->sample_rate == 0) return 1;
  // The converted values are dropped; the calls only put each decoded value through the
  // conversion.
  for (float v : decoded->frames) (void)to_pcm16(v);
  return 0;
}

// The samples are interleaved and the sine runs over the whole array, so the channels of one frame
// hold neighbouring values, not equal ones.
std::vector<float> tone(std::size_t frames, unsigned channels) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  return out;
}

// The values stay within the amplitude either way, so the caller picks one that fits the sample
// width, such as 120 for 8 bits.
std::vector<std::int64_t> ints(std::size_t n, std::int64_t amplitude) {
  std::vector<std::int64_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::int64_t>(static_cast<double>(amplitude) * std::sin(0.07 * static_cast<double>(i)));
  return out;
}

// The instrument's text, a NUL, then the text of "inc.sfz".
std::string with_include(std::string_view main, std::string_view included) {
  std::string out(main);
  out += '\0';
  out += included;
  return out;
}

}  // namespace

int run(Target target, const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  switch (target) {
    case Target::Sfz: return run_sfz(bytes);
    case Target::Wav: return run_decode("fuzz.wav", bytes);
    case Target::Flac: return run_decode("fuzz.flac", bytes);
    case Target::Ogg: return run_decode("fuzz.ogg", bytes);
  }
  // Reached only by a value outside the enum, as each target returns above.
  return 0;
}

std::vector<std::string> seeds(Target target) {
  namespace af = audio_files;
  switch (target) {
    case Target::Sfz:
      // The second seed uses a $S that is defined only in the included file, and in the third the
      // included file includes itself.
      return {
          "#define $K 60\n<control> default_path=s\\\n<global> volume=-6 // note\n<group> lovel=1 hivel=90 "
          "seq_length=2\n<region> sample=a b.wav key=$K seq_position=2 /* x\n */ lorand=0.2 hirand=0.5\n"
          "<region> sample=c.flac lokey=c#3 hikey=bb4 pitch_keycenter=sample loop_mode=loop_continuous "
          "loop_start=0 loop_end=4294967295 locc103=1 hicc102=5 trigger=release_key ampeg_release=0.3\n",
          with_include("#include \"inc.sfz\"\n<region> sample=$S key=-1 key=40 tune=-12 offset=+3\n",
                       "#define $S x.ogg\n<master> amp_veltrack=100 amp_velcurve_64=0.5 loopmode=one_shot\n"),
          with_include("#include \"inc.sfz\"\n", "#include \"inc.sfz\"\n"),
      };
    case Target::Wav:
      // One seed for each way sample_at reads a sample: 2-, 1-, 3- and 4-byte integers, then
      // floats. The 24-bit samples in 4 bytes have an amplitude near the 32-bit limit because they
      // are left-justified.
      return {
          af::wav_file({1, 2, 44100, 2, 16, false}, af::pcm_data(ints(64, 30000), 2)),
          af::wav_file({1, 1, 8000, 1, 8, false}, af::pcm_data(ints(33, 120), 1)),
          af::wav_file({1, 6, 48000, 3, 24, true}, af::pcm_data(ints(60, 8000000), 3)),
          af::wav_file({1, 1, 96000, 4, 24, true}, af::pcm_data(ints(20, 2000000000), 4)),
          af::wav_file({3, 1, 44100, 4, 32, false}, af::float_data(tone(16, 1))),
      };
    case Target::Flac: {
      std::vector<std::string> out;
      std::vector<std::int32_t> s16(200), s24(90);
      for (std::size_t i = 0; i < s16.size(); ++i)
        s16[i] = static_cast<std::int32_t>(20000 * std::sin(0.1 * static_cast<double>(i)));
      for (std::size_t i = 0; i < s24.size(); ++i)
        s24[i] = static_cast<std::int32_t>(4000000 * std::sin(0.3 * static_cast<double>(i)));
      // A file the encoder could not make is left out, so fewer seeds may come back.
      if (auto f = af::flac_file(s16, 2, 44100, 16)) out.push_back(*f);
      if (auto f = af::flac_file(s24, 3, 48000, 24)) out.push_back(*f);
      return out;
    }
    case Target::Ogg: {
      std::vector<std::string> out;
      if (auto o = af::ogg_vorbis_file(tone(2000, 1), 1, 22050, 0.1f)) out.push_back(*o);
      if (auto o = af::ogg_vorbis_file(tone(1500, 2), 2, 44100, 0.1f)) out.push_back(*o);
      return out;
    }
  }
  return {};
}

}  // namespace quav::packs::fuzz
