#include "packs/decode/decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "packs/constants.hpp"
#include "packs/decode/mono.hpp"

namespace quav::packs {

namespace fs = std::filesystem;

std::string sample_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

bool is_sample_extension(const fs::path& path) {
  const std::string ext = sample_extension(path);
  return ext == "wav" || ext == "wave" || ext == "flac" || ext == "ogg";
}

std::uint64_t max_frames(std::uint32_t rate) {
  return std::uint64_t{std::min(rate, kMaxLimitRate)} * kMaxSampleSeconds;
}

std::string longer_than_text() { return "longer than " + std::to_string(kMaxSampleSeconds) + " s"; }

Result<DecodedSample> decode_sample(const fs::path& path, std::string_view bytes) {
  if (bytes.size() >= 4) {
    if (bytes.starts_with("OggS")) return detail::decode_ogg(bytes);
    if (bytes.starts_with("fLaC")) return detail::decode_flac(bytes);
    if (bytes.starts_with("RIFF")) return detail::decode_wav(bytes);
  }
  const std::string ext = sample_extension(path);
  if (ext == "wav" || ext == "wave") return detail::decode_wav(bytes);
  if (ext == "flac") return detail::decode_flac(bytes);
  if (ext == "ogg") return detail::decode_ogg(bytes);
  return err("not a WAV, FLAC or Ogg file (." + ext + ")");
}

Result<std::string> read_sample_bytes(const PackRoot& pack, const fs::path& base, std::string_view path) {
  auto resolved = resolve_in_pack(base, path);
  if (!resolved) return err(std::move(resolved).error());
  auto bytes = pack.read(*resolved, path);
  if (!bytes) return err(std::move(bytes).error().text);
  return std::move(bytes).value();
}

std::int16_t to_pcm16(float x) {
  if (std::isnan(x)) return 0;
  const double v = std::round(static_cast<double>(x) * 32768.0);
  return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

Result<Pcm16Sample> decode_sample_file(const PackRoot& pack, const fs::path& sfz_folder, std::string_view path) {
  const std::string name = shown_name(path);
  auto bytes = read_sample_bytes(pack, sfz_folder, path);
  if (!bytes) return err("Sample cannot be read: " + name + " (" + bytes.error() + ")");
  auto decoded = decode_sample(fs::path(std::string(path)), *bytes);
  if (!decoded) return err("Sample cannot be decoded: " + name + " (" + decoded.error() + ")");
  std::string().swap(*bytes);
  Pcm16Sample out;
  out.rate = decoded->sample_rate;
  out.frames.resize(decoded->frames.size());
  std::transform(decoded->frames.begin(), decoded->frames.end(), out.frames.begin(), to_pcm16);
  return out;
}

Result<std::vector<Pcm16Sample>> decode_sample_files(std::span<const std::string> chunk, const PackRoot& pack,
                                                     const fs::path& sfz_folder) {
  std::vector<Pcm16Sample> out;
  out.reserve(chunk.size());
  for (const std::string& path : chunk) {
    auto one = decode_sample_file(pack, sfz_folder, path);
    if (!one) return err(std::move(one).error());
    out.push_back(std::move(one).value());
  }
  return out;
}

}  // namespace quav::packs
