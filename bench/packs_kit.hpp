/*
 * Builds a synthetic set of sample packs in a temporary folder and measures the memory of the
 * process that uses them. The first call of kit_packs() encodes the tones, writes them into one
 * pack, links them into the others and gives each pack its own SFZ and manifest; later calls only
 * return the path. Callers should make that first call before timing anything and remove the
 * folder once they are done. The memory helpers read and reset figures that Linux keeps under
 * /proc, so they work only there.
 */
#pragma once
// The generated kit the pack benchmarks share: 2,000 regions over 500 files (24-bit WAV, FLAC
// and Ogg Vorbis by turns), half a second each, and 19 more packs that hard-link the same files.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packs/tools/audio_files.hpp"

namespace quav::bench {

namespace fs = std::filesystem;

inline constexpr int kKitFiles = 500;
// Four times the number of files, so each sample is used by four regions.
inline constexpr int kKitRegions = 2000;
inline constexpr int kKitPacks = 20;
inline constexpr std::uint32_t kKitRate = 44100;

inline void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete when the
  // function returns.
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The name and bytes of kit file i.
inline std::pair<std::string, std::string> kit_file(int i) {
  namespace af = packs::audio_files;
  const std::size_t frames = kKitRate / 2;
  // Each file gets its own pitch, from 60 Hz up to 3,553 Hz for file 499, so no two hold the same
  // audio.
  const double hz = 60.0 + 7.0 * i;
  std::vector<float> tone(frames);
  for (std::size_t n = 0; n < frames; ++n)
    tone[n] = static_cast<float>(0.6 * std::sin(2 * 3.141592653589793 * hz * static_cast<double>(n) / kKitRate) *
                                 std::exp(-3.0 * static_cast<double>(n) / frames));
  const std::string stem = "s" + std::to_string(i);
  // The format follows from i % 3, so s3 is WAV, s4 FLAC and s5 Ogg. BM_ReadPackFileSystemOnly
  // rebuilds these names by the same rule, so the two must change together.
  switch (i % 3) {
    case 0: {
      std::vector<std::int64_t> v(frames);
      for (std::size_t n = 0; n < frames; ++n) v[n] = std::lround(tone[n] * 8388607.0);
      return {stem + ".wav", af::wav_file({1, 1, kKitRate, 3, 24, false}, af::pcm_data(v, 3))};
    }
    case 1: {
      std::vector<std::int32_t> v(frames);
      for (std::size_t n = 0; n < frames; ++n) v[n] = static_cast<std::int32_t>(std::lround(tone[n] * 8388607.0));
      return {stem + ".flac", *af::flac_file(v, 1, kKitRate, 24)};
    }
    default: return {stem + ".ogg", *af::ogg_vorbis_file(tone, 1, kKitRate, 0.3f)};
  }
}

// The packs folder, made once per run: "kit 00" holds the files, "kit 01".."kit 19" link them.
inline const fs::path& kit_packs() {
  // The initialiser runs once in a process. After remove_kit_packs() the path is still returned,
  // but nothing is built again.
  static const fs::path root = [] {
    const fs::path p = fs::temp_directory_path() / ("quav-packs-bench-" + std::to_string(::getpid()));
    std::vector<std::string> names;
    for (int i = 0; i < kKitFiles; ++i) {
      auto [name, bytes] = kit_file(i);
      // The first pack gets the real files before any other pack is made, since a hard link needs
      // an existing target.
      write_bytes(p / "kit 00" / "samples" / name, bytes);
      names.push_back(name);
    }
    // default_path is put before each sample name, so the regions can give bare file names.
    std::string sfz = "<control> default_path=samples/\n";
    for (int r = 0; r < kKitRegions; ++r) {
      // Region 1234 uses file 234 (s234.wav) on layer 2, with key 234 % 128 = 106.
      const int file = r % kKitFiles, layer = r / kKitFiles;
      sfz += "<region> sample=" + names[static_cast<std::size_t>(file)] + " key=" + std::to_string(file % 128) +
             " lovel=" + std::to_string(1 + 32 * layer) + " hivel=" + std::to_string(std::min(127, 32 * layer + 31)) +
             "\n";
    }
    for (int k = 0; k < kKitPacks; ++k) {
      char folder[16];
      // Folder names are padded but manifest ids are not: pack 7 lies in "kit 07" and has the id
      // "kit-7".
      std::snprintf(folder, sizeof folder, "kit %02d", k);
      const fs::path pack = p / folder;
      if (k > 0)
        for (const auto& n : names) {
          fs::create_directories(pack / "samples");
          // Links keep one copy of the audio on disk for all packs. They work only within one file
          // system, which holds here because every pack lies under the same folder.
          fs::create_hard_link(p / "kit 00" / "samples" / n, pack / "samples" / n);
        }
      write_bytes(pack / "kit.sfz", sfz);
      write_bytes(pack / "pack.json",
                  "{\"format\": 1, \"id\": \"kit-" + std::to_string(k) +
                      "\", \"name\": \"Kit\", \"version\": \"1\", \"licence\": \"CC0\", \"instruments\": "
                      "[{\"id\": \"kit\", \"name\": \"Kit\", \"role\": \"drums\", \"sfz\": \"kit.sfz\"}]}");
    }
    return p;
  }();
  return root;
}

inline void remove_kit_packs() {
  std::error_code ec;
  // This goes through kit_packs(), so calling it before the kit exists would build the kit first.
  fs::remove_all(kit_packs(), ec);
}

// Resident memory now and its peak, in MiB; the peak can be reset between measurements.
inline double status_mib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The field is matched at the start of the line, so pass it with its colon. "VmRSS:   20480 kB"
  // gives 20, as stod skips the blanks and stops at the unit. A field that is not found gives 0.
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  return 0;
}
// Writing 5 makes the kernel set the peak (VmHWM) back to the present resident size.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace quav::bench
