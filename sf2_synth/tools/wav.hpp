#pragma once
// Stereo WAV output for the render tool, written as the song renders: 16-bit PCM or 32-bit float.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace quav::sf2_synth::tools {

enum class WavFormat : std::uint8_t { Pcm16, Float32 };

// Writes into a temporary file beside the path and renames it over the path in finish(), once
// the header holds the final sizes: the path never holds half a file. Dropped unfinished, the
// temporary file is removed.
class WavWriter {
 public:
  static Result<std::unique_ptr<WavWriter>> open(const std::filesystem::path& path, std::uint32_t rate,
                                                 WavFormat format);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // The most frames a file of this format can hold (its sizes are 32-bit).
  static std::uint64_t max_frames(WavFormat format);

  Status write(const float* left, const float* right, std::size_t frames);
  Status finish();

  // Samples beyond full scale: cut to it in a 16-bit file, kept in a float one.
  std::uint64_t clipped() const { return clipped_; }
  // Samples that were not numbers or infinite, written as 0.
  std::uint64_t non_finite() const { return non_finite_; }
  std::uint64_t frames() const { return frames_; }

 private:
  WavWriter() = default;
  std::string header() const;

  std::filesystem::path path_, temporary_;
  int fd_ = -1;
  std::uint32_t rate_ = 0;
  WavFormat format_ = WavFormat::Pcm16;
  std::uint64_t frames_ = 0, clipped_ = 0, non_finite_ = 0;
  std::string buffer_;
};

}  // namespace quav::sf2_synth::tools
