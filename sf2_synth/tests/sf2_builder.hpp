/*
 * Turns a FontRecipe, which nests zones inside presets and instruments, into the flat tables of a
 * bank. build_sf2 joins the info, sample and pdta lists, and each level wraps the finished bytes
 * of the level below, so sizes are known when they are written. In the pdta tables a record stores
 * only where its children start, and a closing record marks the end of the last one. sdta_list and
 * pdta_chunks both count 46 zero points after each sample and must change together. The recipe
 * isn't validated, so a test can describe a bank that a reader should refuse.
 */
#pragma once
// Builds SoundFont 2 files byte by byte for tests and fuzz seeds.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quav::sf2_synth::testing {

// The wider writers are built on u8 with the low byte first, so the output is little-endian on any
// host: u16(0x1234) appends 34 12. The integer and text writers return the object for chaining.
struct Bytes {
  std::string b;
  Bytes& u8(unsigned v) {
    b.push_back(static_cast<char>(v & 0xFF));
    return *this;
  }
  Bytes& u16(unsigned v) { return u8(v).u8(v >> 8); }
  Bytes& i16(int v) { return u16(static_cast<unsigned>(v) & 0xFFFF); }
  Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& raw(const std::string& s) {
    b += s;
    return *this;
  }
  // A fixed-length field: the text, then zero bytes.
  Bytes& name(const std::string& s, std::size_t n = 20) {
    // Longer text is cut at n, and text of exactly n characters leaves no room for a closing zero.
    std::string f = s.substr(0, n);
    f.resize(n, '\0');
    b += f;
    return *this;
  }
};

// The size counts the content without the eight header bytes. No pad byte is added, so content
// should have an even length to keep the next chunk aligned. The code must be four characters.
inline std::string chunk(const std::string& code, const std::string& content) {
  Bytes out;
  out.raw(code).u32(static_cast<std::uint32_t>(content.size())).raw(content);
  return out.b;
}

inline std::string list(const std::string& type, const std::string& chunks) { return chunk("LIST", type + chunks); }

inline std::string riff(const std::string& lists, const std::string& form = "sfbk") {
  return chunk("RIFF", form + lists);
}

using GenList = std::vector<std::pair<std::uint16_t, std::int16_t>>;

// Packs a low and a high bound into one generator amount, low bound in the low byte: range(60, 72)
// is 72 * 256 + 60 = 18492.
inline constexpr std::int16_t range(int lo, int hi) { return static_cast<std::int16_t>(lo | hi << 8); }

// pdta_chunks adds the sample's position in the shared data to these loop points, so a recipe
// stays valid when samples are reordered.
struct TestSample {
  std::string name = "sample";
  std::vector<std::int16_t> data;
  std::uint32_t loop_start = 0, loop_end = 0;  // relative to the sample's start
  std::uint32_t rate = 44100;
  std::uint8_t pitch = 60;
  std::int8_t correction = 0;
};

struct TestInstrument {
  std::string name = "instrument";
  std::vector<GenList> zones;  // a zone ending with sampleID (53) is local
};

struct TestPreset {
  std::string name = "preset";
  std::uint16_t patch = 0, bank = 0;
  std::vector<GenList> zones;  // a zone ending with instrument (41) is local
};

struct FontRecipe {
  std::vector<TestSample> samples;
  std::vector<TestInstrument> instruments;
  std::vector<TestPreset> presets;
};

// A sine of exactly `period` samples, `periods` times over, with the loop on whole periods.
inline TestSample sine_sample(int period, int periods, std::uint32_t rate = 44100, std::uint8_t pitch = 60,
                              double amplitude = 16000) {
  TestSample s;
  s.rate = rate;
  s.pitch = pitch;
  for (int i = 0; i < period * periods; ++i)
    s.data.push_back(
        static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * 3.14159265358979323846 * i / period))));
  // The loop leaves out the first and last period, so it needs at least three. With period 100 and
  // 20 periods it runs from 100 to 1900 of 2000 points, and at 44100 Hz sounds at 441 Hz.
  s.loop_start = static_cast<std::uint32_t>(period);
  s.loop_end = static_cast<std::uint32_t>(period * (periods - 1));
  return s;
}

inline std::string info_list() {
  Bytes ver;
  ver.u16(2).u16(1);
  // Length 10 takes the nine letters and a single zero, which keeps the chunk even.
  return list("INFO", chunk("ifil", ver.b) + chunk("INAM", std::string("Test bank\0\0\0", 10)));
}

inline std::string sdta_list(const FontRecipe& f) {
  Bytes data;
  for (const TestSample& s : f.samples) {
    for (std::int16_t v : s.data) data.i16(v);
    // Zero points separate neighbouring samples, so reading slightly past one sample's end doesn't
    // pick up the next.
    for (int i = 0; i < 46; ++i) data.i16(0);
  }
  if (f.samples.empty()) data.i16(0).i16(0);
  return list("sdta", chunk("smpl", data.b));
}

// The nine pdta sub-chunks in file order, as (code, content), so a test can drop or
// change one before joining them.
inline std::vector<std::pair<std::string, std::string>> pdta_chunks(const FontRecipe& f) {
  // bag and gen are running indices into the zone and generator tables. They are written before
  // the children are added, so each record names its first child.
  Bytes phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
  unsigned bag = 0, gen = 0;
  for (const TestPreset& p : f.presets) {
    phdr.name(p.name).u16(p.patch).u16(p.bank).u16(bag).u32(0).u32(0).u32(0);
    for (const GenList& z : p.zones) {
      // The second index is 0 throughout, since the recipe has no modulators.
      pbag.u16(gen).u16(0);
      for (auto [t, a] : z) pgen.u16(t).i16(a), ++gen;
      ++bag;
    }
  }
  // The closing records carry the final counts. A reader takes the end of one record's children
  // from the start of the next record's, so the last real record needs them.
  phdr.name("EOP").u16(0).u16(0).u16(bag).u32(0).u32(0).u32(0);
  pbag.u16(gen).u16(0);
  pgen.u16(0).u16(0);
  pmod.b.assign(10, '\0');
  // The instrument tables have their own index space, so counting starts again at 0.
  bag = gen = 0;
  for (const TestInstrument& i : f.instruments) {
    inst.name(i.name).u16(bag);
    for (const GenList& z : i.zones) {
      ibag.u16(gen).u16(0);
      for (auto [t, a] : z) igen.u16(t).i16(a), ++gen;
      ++bag;
    }
  }
  inst.name("EOI").u16(bag);
  ibag.u16(gen).u16(0);
  igen.u16(0).u16(0);
  imod.b.assign(10, '\0');
  std::uint32_t at = 0;
  for (const TestSample& s : f.samples) {
    const auto n = static_cast<std::uint32_t>(s.data.size());
    // Positions are absolute in the shared sample data. After a first sample of 2000 points the
    // second starts at 2046, and its loop start of 100 is stored as 2146.
    shdr.name(s.name).u32(at).u32(at + n).u32(at + s.loop_start).u32(at + s.loop_end).u32(s.rate).u8(s.pitch);
    // The last two fields are no linked sample and type 1, mono.
    shdr.u8(static_cast<std::uint8_t>(s.correction)).u16(0).u16(1);
    at += n + 46;
  }
  shdr.name("EOS").u32(0).u32(0).u32(0).u32(0).u32(0).u8(0).u8(0).u16(0).u16(0);
  return {{"phdr", phdr.b}, {"pbag", pbag.b}, {"pmod", pmod.b}, {"pgen", pgen.b}, {"inst", inst.b},
          {"ibag", ibag.b}, {"imod", imod.b}, {"igen", igen.b}, {"shdr", shdr.b}};
}

inline std::string pdta_list(const std::vector<std::pair<std::string, std::string>>& chunks) {
  std::string body;
  for (const auto& [code, content] : chunks) body += chunk(code, content);
  return list("pdta", body);
}

inline std::string build_sf2(const FontRecipe& f) {
  return riff(info_list() + sdta_list(f) + pdta_list(pdta_chunks(f)));
}

// One preset (bank 0, patch 0) over one instrument with one zone per sample.
inline FontRecipe simple_font(std::vector<TestSample> samples, std::vector<GenList> zone_extra = {}) {
  FontRecipe f;
  f.samples = std::move(samples);
  TestInstrument inst;
  for (std::size_t i = 0; i < f.samples.size(); ++i) {
    GenList z = i < zone_extra.size() ? zone_extra[i] : GenList{};
    // The sample index goes last because sampleID ends a local zone. An extra list {54, 1} for
    // sample 0 gives the zone {54, 1}, {53, 0}.
    z.emplace_back(53, static_cast<std::int16_t>(i));
    inst.zones.push_back(z);
  }
  f.instruments.push_back(inst);
  TestPreset p;
  p.zones.push_back({{41, 0}});
  f.presets.push_back(p);
  return f;
}

}  // namespace quav::sf2_synth::testing
