/*
 * Turns instrument headers into instruments whose regions each carry a full generator table and
 * their sample's bounds, rate and pitch. Each header selects a run of zones, and each zone in it,
 * apart from a leading global one, becomes a region. The first bad zone range or sample id ends
 * the whole build with an error, so no partial list is returned.
 */
#include "sf2_synth/instrument.hpp"

namespace quav::sf2_synth {

Result<std::vector<SoundFontInstrument>, SoundFontError> sf2_build_instruments(
    const std::vector<InstrumentHeader>& headers, const std::vector<Zone>& zones,
    const std::vector<SampleHeader>& samples) {
  if (headers.size() < 2) return Err{SoundFontError::plain(SoundFontErrorKind::InstrumentNotFound)};
  std::vector<SoundFontInstrument> out;
  out.reserve(headers.size() - 1);
  for (std::size_t i = 0; i + 1 < headers.size(); ++i) {
    const InstrumentHeader& h = headers[i];
    // Both ends are inclusive: zones 4 to 6 give 3. Widening to 64 bits keeps the sum from
    // overflowing.
    const std::int64_t count = static_cast<std::int64_t>(h.last_zone) - h.first_zone + 1;
    if (count < 1 || h.first_zone < 0 || static_cast<std::uint64_t>(h.first_zone) + count > zones.size())
      return Err{SoundFontError::with_index(SoundFontErrorKind::InvalidInstrument, i)};
    const Zone* first = &zones[static_cast<std::size_t>(h.first_zone)];
    // A first zone that doesn't end in a sample id is global: it makes no region, but its
    // generators go into every other. Alone, it leaves an instrument with no regions.
    const bool global = first->generators.empty() || first->generators.back().type != gen::kSampleId;
    SoundFontInstrument inst;
    inst.name = h.name;
    for (std::int64_t z = global ? 1 : 0; z < count; ++z) {
      InstrumentRegion r;
      r.generators = instrument_defaults();
      if (global) apply_generators(r.generators, first->generators);
      apply_generators(r.generators, first[z].generators);
      // Clamping comes last, so it sees the defaults, global and own generators combined.
      clamp_instrument_generators(r.generators);
      // A negative id sign-extends to a huge index, so it fails the bound too.
      const auto id = static_cast<std::uint64_t>(static_cast<std::int64_t>(r.generators[gen::kSampleId]));
      if (id >= samples.size()) return Err{SoundFontError::with_pair(SoundFontErrorKind::InvalidSampleId, i, id)};
      const SampleHeader& s = samples[id];
      r.sample_start = static_cast<std::int32_t>(s.start);
      r.sample_end = static_cast<std::int32_t>(s.end);
      r.sample_start_loop = static_cast<std::int32_t>(s.start_loop);
      r.sample_end_loop = static_cast<std::int32_t>(s.end_loop);
      r.sample_rate = static_cast<std::int32_t>(s.sample_rate);
      r.root_key = s.original_pitch;
      r.pitch_correction = s.pitch_correction;
      inst.regions.push_back(r);
    }
    out.push_back(std::move(inst));
  }
  return out;
}

}  // namespace quav::sf2_synth
