#pragma once
// Pack folders built by the tests: files written inline, manifests from JSON, small WAV files.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/test_support/temp_dir.hpp"
#include "packs/tools/audio_files.hpp"

namespace quav::packs::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A 16-bit mono WAV of the given values.
inline std::string wav16(const std::vector<std::int64_t>& values, std::uint32_t rate = 44100) {
  return audio_files::wav_file({1, 1, rate, 2, 16, false}, audio_files::pcm_data(values, 2));
}

// `n` frames of a 16-bit mono ramp, so every sample file differs.
inline std::string ramp_wav(std::size_t n, std::int64_t start = 0, std::uint32_t rate = 44100) {
  std::vector<std::int64_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = (start + static_cast<std::int64_t>(i) * 37) % 30000;
  return wav16(v, rate);
}

// A 16-bit mono 8 kHz WAV file of `data_bytes` of frames (64 MB hold 35 times the 120 s allowed),
// made sparse: the disk keeps only its header.
inline void write_sparse_wav(const fs::path& path, std::uint32_t data_bytes) {
  std::string wav = audio_files::wav_file({1, 1, 8000, 2, 16, false}, "");
  const auto put = [&wav](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<char>(v >> (8 * i));
  };
  put(wav.find("data") + 4, data_bytes);
  put(4, static_cast<std::uint32_t>(wav.size()) - 8 + data_bytes);
  write_file(path, wav);
  fs::resize_file(path, wav.size() + data_bytes);
}

// One pack folder.
class PackFolder {
 public:
  explicit PackFolder(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }

  const fs::path& path() const { return folder_; }
  PackFolder& file(const std::string& relative, std::string_view bytes) {
    write_file(folder_ / relative, bytes);
    return *this;
  }
  PackFolder& manifest(const nlohmann::json& m) { return file("pack.json", m.dump(2)); }
  PackFolder& wav(const std::string& relative, std::size_t frames = 100) { return file(relative, ramp_wav(frames)); }

 private:
  fs::path folder_;
};

// The manifest of a pack with one instrument.
inline nlohmann::json one_instrument(const std::string& id, const std::string& role = "electric",
                                     const std::string& sfz = "inst.sfz", const std::string& instrument = "gtr") {
  return {{"format", 1},
          {"id", id},
          {"name", "Pack " + id},
          {"version", "1.0"},
          {"licence", "CC0"},
          {"instruments", {{{"id", instrument}, {"name", "Guitar"}, {"role", role}, {"sfz", sfz}}}}};
}

// A readable pack: one instrument whose SFZ plays `samples` WAV files, one region each on
// consecutive keys from 40.
inline PackFolder& simple_pack(PackFolder& p, const std::string& id, std::size_t samples = 2,
                               const std::string& role = "electric") {
  std::string sfz;
  for (std::size_t i = 0; i < samples; ++i) {
    const std::string name = "s" + std::to_string(i) + ".wav";
    p.wav("samples/" + name, 100 + i);
    sfz += "<region> sample=samples/" + name + " key=" + std::to_string(40 + i) + "\n";
  }
  p.manifest(one_instrument(id, role)).file("inst.sfz", sfz);
  return p;
}

}  // namespace quav::packs::testing
