#pragma once
// Sample files (WAV, FLAC, Ogg Vorbis) decoded and folded to mono: 32-bit floats for cabinet
// responses, signed 16-bit frames for instrument samples. A pack's files are decoded as they are
// read, so a header that claims too much is refused before the body behind it is read. Any
// thread; the decoding workers of the instrument loader run `decode_sample_files`, each on its
// own chunk.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/sampler/instrument.hpp"
#include "packs/paths.hpp"

namespace quav::packs {

struct DecodedSample {
  std::uint32_t sample_rate = 0;  // as the file states it
  std::vector<float> frames;      // mono; -1..1 for integer sources, float sources as they are
};

// One instrument sample as the sampler keeps it: mono signed 16-bit frames at the file's rate.
using Pcm16Sample = sampler::SamplerSample;

// The text after the last "." of the file name, in ASCII lower case; "" when there is none (no
// ".", or only a leading one).
std::string sample_extension(const std::filesystem::path& path);
// True for the extensions wav, wave, flac and ogg (the name alone is looked at).
bool is_sample_extension(const std::filesystem::path& path);

// min(rate, 384,000) * 120: the most frames a decoded file may hold.
std::uint64_t max_frames(std::uint32_t rate);
// "longer than {} s" with 120.
std::string longer_than_text();

// The format comes from the first four bytes ("OggS", "fLaC", "RIFF"), else from the extension.
Result<DecodedSample> decode_sample(const std::filesystem::path& path, std::string_view bytes);

// The whole file at `path`, resolved against `base` inside the pack.
Result<std::string> read_sample_bytes(const PackRoot& pack, const std::filesystem::path& base, std::string_view path);

// Why a pack's sample file gave no sound: it could not be read (`read`: the path's or the
// system's text, as `read_sample_bytes` gives it), or its stream was refused.
struct SampleFailure {
  bool read = false;
  std::string text;
};
// The file at `path` (resolved against `base` inside the pack), decoded as `decode_sample` does.
Result<DecodedSample, SampleFailure> decode_pack_sample(const PackRoot& pack, const std::filesystem::path& base,
                                                        std::string_view path);

// Reads, decodes and converts one instrument sample (round half away from zero, clamped).
Result<Pcm16Sample> decode_sample_file(const PackRoot& pack, const std::filesystem::path& sfz_folder,
                                       std::string_view path);
// One decoding worker's chunk, in order; the first failure ends it.
Result<std::vector<Pcm16Sample>> decode_sample_files(std::span<const std::string> chunk, const PackRoot& pack,
                                                     const std::filesystem::path& sfz_folder);

// The 16-bit value of one decoded frame.
std::int16_t to_pcm16(float x);

}  // namespace quav::packs
