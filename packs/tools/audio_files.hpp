#pragma once
// Writing WAV, FLAC and Ogg Vorbis files in memory: for the shipped-pack builder, and for the
// tests and benchmarks that make their own sample files.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quav::packs::audio_files {

struct WavFormat {
  std::uint16_t tag = 1;  // 1 integer, 3 float
  std::uint16_t channels = 1;
  std::uint32_t rate = 44100;
  std::uint16_t container = 2;  // bytes per sample
  std::uint16_t bits = 16;      // bits per sample (the valid bits of an extensible header)
  bool extensible = false;
};

// A RIFF WAVE file: format chunk, then one data chunk holding `data` as it is.
std::string wav_file(const WavFormat& format, std::string_view data);
// Integer samples, little-endian, cut to `container` bytes; 1-byte samples are stored offset by 128.
std::string pcm_data(const std::vector<std::int64_t>& samples, unsigned container);
std::string float_data(const std::vector<float>& samples);

// Signed samples of `bits` bits (interleaved) as a FLAC stream with its stream information
// filled in (total samples, MD5).
Result<std::string> flac_file(const std::vector<std::int32_t>& interleaved, unsigned channels, std::uint32_t rate,
                              unsigned bits, unsigned level = 5);

// Float samples (interleaved, -1..1) as an Ogg Vorbis stream at a VBR quality of -0.1..1.
Result<std::string> ogg_vorbis_file(const std::vector<float>& interleaved, unsigned channels, std::uint32_t rate,
                                    float quality = 0.4f);

}  // namespace quav::packs::audio_files
