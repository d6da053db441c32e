/*
 * Joins the flat lists of a file into the finished bank and refuses one whose instrument regions
 * reach outside the sample data. Instruments are built from their zones and the sample headers,
 * and presets from their own zones and the number of instruments, so instruments have to come
 * first. The bounds check needs regions and samples together and so runs last, on a bank no one
 * else holds yet. Only after it passes is the bank given out, as a pointer to const.
 */
#include "sf2_synth/soundfont.hpp"

namespace quav::sf2_synth {

Result<void, SoundFontError> sf2_check_sample_bounds(const SoundFont& font) {
  const auto n = static_cast<std::int64_t>(font.sample_data.size());
  for (const SoundFontInstrument& inst : font.instruments) {
    for (const InstrumentRegion& r : inst.regions) {
      const auto& g = r.generators;
      // Wide arithmetic: the 32-bit sums of the format can wrap and pass a bound they break.
      const std::int64_t start =
          std::int64_t{r.sample_start} + g[gen::kStartAddrsOffset] + 32768LL * g[gen::kStartAddrsCoarseOffset];
      // Coarse offsets count in steps of 32768 samples: an end of 1000 with a fine offset of -10
      // and a coarse one of 1 gives 33758.
      const std::int64_t end =
          std::int64_t{r.sample_end} + g[gen::kEndAddrsOffset] + 32768LL * g[gen::kEndAddrsCoarseOffset];
      const std::int64_t start_loop = std::int64_t{r.sample_start_loop} + g[gen::kStartloopAddrsOffset] +
                                      32768LL * g[gen::kStartloopAddrsCoarseOffset];
      const std::int64_t end_loop =
          std::int64_t{r.sample_end_loop} + g[gen::kEndloopAddrsOffset] + 32768LL * g[gen::kEndloopAddrsCoarseOffset];
      const int mode = g[gen::kSampleModes];
      const bool looping = mode == 1 || mode == 3;
      // Both ends must be real indices, so an end equal to n is refused. An empty loop is allowed
      // only where the mode doesn't loop.
      const bool ok = start >= 0 && start_loop >= 0 && end >= 0 && end_loop >= 0 && end < n && end_loop < n &&
                      start < end && start_loop <= end_loop && (!looping || start_loop < end_loop);
      if (!ok) return Err{SoundFontError::plain(SoundFontErrorKind::SanityCheckFailed)};
    }
  }
  return {};
}

Result<std::shared_ptr<const SoundFont>, SoundFontError> sf2_build_bank(RawBank raw) {
  auto izones = sf2_build_zones(raw.instrument_bags, raw.instrument_generators);
  if (!izones.ok()) return Err{izones.error()};
  auto instruments = sf2_build_instruments(raw.instruments, *izones, raw.sample_headers);
  if (!instruments.ok()) return Err{instruments.error()};
  auto pzones = sf2_build_zones(raw.preset_bags, raw.preset_generators);
  if (!pzones.ok()) return Err{pzones.error()};
  auto presets = sf2_build_presets(raw.presets, *pzones, instruments->size());
  if (!presets.ok()) return Err{presets.error()};
  auto font = std::make_shared<SoundFont>();
  font->info = std::move(raw.info);
  font->sample_data = std::move(raw.sample_data);
  font->sample_headers = std::move(raw.sample_headers);
  font->instruments = std::move(*instruments);
  font->presets = std::move(*presets);
  // Runs after the moves, as it reads the regions and the samples from the font itself.
  auto checked = sf2_check_sample_bounds(*font);
  if (!checked.ok()) return Err{checked.error()};
  return std::shared_ptr<const SoundFont>(std::move(font));
}

}  // namespace quav::sf2_synth
