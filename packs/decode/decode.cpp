/*
 * Turns sample files into mono frames. Memory and pack files both end in detail::decode_any, which
 * picks the decoder; decode_from_pack first resolves and opens the file, and keeps read failures
 * apart from refused streams. The Keep value tells the decoder which frames are wanted, floats or
 * 16-bit, and has to match the list the caller then moves out. decode_sample_files runs the 16-bit
 * path over a chunk and returns nothing but the error once one file fails.
 */
#include "packs/decode/decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "packs/constants.hpp"
#include "packs/decode/mono.hpp"
#include "packs/decode/source.hpp"

namespace quav::packs {

namespace fs = std::filesystem;

std::string sample_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // "Kick.WAV" gives "wav", while ".wav" and "kick" give "", and so does "kick." with nothing
  // after its dot.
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
  // At 48,000 Hz this is 5,760,000 frames. A stated rate of 1,000,000 counts as 384,000 and gives
  // 46,080,000, so a huge rate in a header cannot raise the limit further.
  return std::uint64_t{std::min(rate, kMaxLimitRate)} * kMaxSampleSeconds;
}

std::string longer_than_text() { return "longer than " + std::to_string(kMaxSampleSeconds) + " s"; }

namespace detail {

Result<MonoSample> decode_any(const fs::path& path, ByteSource& source, Keep keep) {
  char magic[4];
  // The content wins over the name: an Ogg stream called kick.wav is decoded as Ogg. A file
  // shorter than four bytes, or with another start, goes by its extension.
  if (source.size() >= 4 && source.read(0, magic, 4) == 4) {
    const std::string_view head(magic, 4);
    if (head == "OggS") return decode_ogg(source, keep);
    if (head == "fLaC") return decode_flac(source, keep);
    if (head == "RIFF") return decode_wav(source, keep);
  }
  const std::string ext = sample_extension(path);
  if (ext == "wav" || ext == "wave") return decode_wav(source, keep);
  if (ext == "flac") return decode_flac(source, keep);
  if (ext == "ogg") return decode_ogg(source, keep);
  return err("not a WAV, FLAC or Ogg file (." + ext + ")");
}

}  // namespace detail

namespace {

Result<detail::MonoSample, SampleFailure> decode_from_pack(const PackRoot& pack, const fs::path& base,
                                                           std::string_view path, detail::Keep keep) {
  auto resolved = resolve_in_pack(base, path);
  if (!resolved) return Err{SampleFailure{true, std::move(resolved).error()}};
  auto file = pack.open(*resolved, path);
  if (!file) return Err{SampleFailure{true, std::move(file).error().text}};
  detail::FileSource source(*file);
  auto decoded = detail::decode_any(fs::path(std::string(path)), source, keep);
  // Asked before the decoder's own result, since a failed read can look like a broken stream to
  // the decoder; this way it is reported as a read failure.
  if (source.failure()) return Err{SampleFailure{true, *source.failure()}};
  if (!decoded) return Err{SampleFailure{false, std::move(decoded).error()}};
  return std::move(decoded).value();
}

}  // namespace

Result<DecodedSample> decode_sample(const fs::path& path, std::string_view bytes) {
  detail::MemorySource source(bytes);
  auto decoded = detail::decode_any(path, source, detail::Keep::Floats);
  if (!decoded) return Err{std::move(decoded).error()};
  return DecodedSample{decoded->rate, std::move(decoded->floats)};
}

Result<DecodedSample, SampleFailure> decode_pack_sample(const PackRoot& pack, const fs::path& base,
                                                        std::string_view path) {
  auto decoded = decode_from_pack(pack, base, path, detail::Keep::Floats);
  if (!decoded) return Err{std::move(decoded).error()};
  return DecodedSample{decoded->rate, std::move(decoded->floats)};
}

Result<std::string> read_sample_bytes(const PackRoot& pack, const fs::path& base, std::string_view path) {
  auto resolved = resolve_in_pack(base, path);
  if (!resolved) return err(std::move(resolved).error());
  auto bytes = pack.read(*resolved, path);
  if (!bytes) return err(std::move(bytes).error().text);
  return std::move(bytes).value();
}

std::int16_t to_pcm16(float x) {
  // NaN would pass through the clamp, and converting it to an integer is undefined.
  if (std::isnan(x)) return 0;
  const double v = std::round(static_cast<double>(x) * 32768.0);
  // Clamped before the cast because 1.0 scales to 32768, one above the largest value, and becomes
  // 32767; -1.0 fits exactly as -32768.
  return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

Result<Pcm16Sample> decode_sample_file(const PackRoot& pack, const fs::path& sfz_folder, std::string_view path) {
  auto decoded = decode_from_pack(pack, sfz_folder, path, detail::Keep::Pcm16);
  if (!decoded) {
    const SampleFailure& f = decoded.error();
    return err((f.read ? "Sample cannot be read: " : "Sample cannot be decoded: ") + shown_name(path) + " (" + f.text +
               ")");
  }
  Pcm16Sample out;
  out.rate = decoded->rate;
  out.frames = std::move(decoded->pcm16);
  out.frames.shrink_to_fit();  // a stream of no stated length grew its list as it went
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
