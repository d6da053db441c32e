/*
 * Builds small banks in memory, damages or varies their bytes, and checks what the SoundFont
 * reader makes of them: either the records it stores or the exact text of its error. The helpers
 * assemble a file from its three lists, INFO, sdta and pdta, and change one list while the others
 * stay valid, so that a refusal can be traced to the changed part. Most of the checks pass through
 * the whole reader, while the leaf readers are also called directly on hand-made records. Streams
 * that can't seek are covered too, because there a claimed length can't be compared with the data
 * in advance.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "sf2_synth/tests/test_support.hpp"

namespace quav::sf2_synth::testing {
namespace {

using Chunks = std::vector<std::pair<std::string, std::string>>;

// One sample of 8 periods with 50 points each, so 400 points; the counts of 400 and 446 expected
// further down rest on these two numbers.
FontRecipe one_sine() { return simple_font({sine_sample(50, 8)}); }

// INFO and sdta come from the valid recipe, so an error can only stem from the chunks passed in.
std::string with_pdta(const Chunks& chunks) {
  const FontRecipe f = one_sine();
  return riff(info_list() + sdta_list(f) + pdta_list(chunks));
}

// The list is taken by value, so the caller's chunks stay whole for the next case. A code that
// isn't in the list removes nothing.
Chunks without(Chunks c, std::initializer_list<std::string> codes) {
  for (const std::string& code : codes) std::erase_if(c, [&](const auto& e) { return e.first == code; });
  return c;
}

// Expects the code to occur once, since the content is moved into the entry that matches. Without
// a match the list comes back unchanged, and a case built on it would then test a valid file.
Chunks replaced(Chunks c, const std::string& code, std::string content) {
  for (auto& e : c)
    if (e.first == code) e.second = std::move(content);
  return c;
}

// Puts the given bytes in place of the whole content of the sdta list, between a valid INFO and a
// valid pdta.
std::string smpl_of(const std::string& content) {
  const FontRecipe f = one_sine();
  return riff(info_list() + list("sdta", content) + pdta_list(pdta_chunks(f)));
}

TEST(Sf2Reader, RefusesMalformedFilesWithTheirNamedError) {
  const FontRecipe f = one_sine();
  // The 75-byte case below cuts pdta[0], so phdr has to stay the first entry. A preset record
  // takes 38 bytes; one preset and the closing record make 76, and 75 is no whole number of
  // records.
  const Chunks pdta = pdta_chunks(f);
  const std::string sdta = sdta_list(f);
  const std::string pd = pdta_list(pdta);
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  // The wrong sizes miss a multiple of the record size: 4 bytes for pbag and igen, 22 for inst, 46
  // for shdr. With both pbag and shdr gone, the error names PBAG. The literal with the control
  // byte is split in two because "d" is a hex digit and would otherwise become part of the escape.
  const std::vector<Case> cases = {
      {"not a RIFF file", "RIFX" + build_sf2(f).substr(4), "RiffChunkNotFound"},
      {"a WAVE file", riff(info_list(), "WAVE"), "InvalidRiffChunkType { expected: \"sfbk\", actual: \"WAVE\" }"},
      {"no LIST at INFO", riff(chunk("JUNK", "abcd") + sdta + pd), "ListChunkNotFound"},
      {"lists out of order", riff(sdta + info_list() + pd),
       "InvalidListChunkType { expected: \"INFO\", actual: \"sdta\" }"},
      {"unknown INFO code", riff(list("INFO", chunk("abcd", "xx")) + sdta + pd), "ListContainsUnknownId(\"abcd\")"},
      {"control byte in a code",
       riff(list("INFO", chunk(std::string("ab\x01"
                                           "d"),
                               "xx")) +
            sdta + pd),
       "ListContainsUnknownId(\"ab?d\")"},
      {"unknown sdta code", riff(info_list() + list("sdta", chunk("smpX", "abcd")) + pd),
       "ListContainsUnknownId(\"smpX\")"},
      {"unknown pdta code", riff(info_list() + sdta + list("pdta", chunk("zzzz", ""))),
       "ListContainsUnknownId(\"zzzz\")"},
      {"empty sdta", smpl_of(""), "SampleDataNotFound"},
      {"only sm24", smpl_of(chunk("sm24", "abcd")), "SampleDataNotFound"},
      {"one sample in 3 bytes", smpl_of(chunk("smpl", "abc")), "SampleDataNotFound"},
      {"compressed samples", smpl_of(chunk("smpl", "OggS\0\0\0\0")), "UnsupportedSampleFormat"},
      {"phdr of 75 bytes", with_pdta(replaced(pdta, "phdr", pdta[0].second.substr(0, 75))), "InvalidPresetList"},
      {"phdr empty", with_pdta(replaced(pdta, "phdr", "")), "InvalidPresetList"},
      {"pbag of 6 bytes", with_pdta(replaced(pdta, "pbag", "123456")), "InvalidZoneList"},
      {"igen of 3 bytes", with_pdta(replaced(pdta, "igen", "123")), "InvalidGeneratorList"},
      {"inst of 23 bytes", with_pdta(replaced(pdta, "inst", std::string(23, 'a'))), "InvalidInstrumentList"},
      {"shdr of 45 bytes", with_pdta(replaced(pdta, "shdr", std::string(45, 'a'))), "InvalidSampleHeaderList"},
      {"no igen", with_pdta(without(pdta, {"igen"})), "SubChunkNotFound(\"IGEN\")"},
      {"no pbag and no shdr", with_pdta(without(pdta, {"pbag", "shdr"})), "SubChunkNotFound(\"PBAG\")"},
      {"no phdr", with_pdta(without(pdta, {"phdr"})), "SubChunkNotFound(\"PHDR\")"},
      {"modulators may go", with_pdta(without(pdta, {"pmod", "imod"})), "ok"},
      {"empty file", "", "IoError(unexpected end of file)"},
      {"sub-chunk longer than its list",
       riff(info_list() + chunk("LIST", "sdta" + Bytes().raw("smpl").u32(1000).raw("abcd").b) + pd),
       "IoError(sub-chunk \"smpl\" runs past the end of list \"sdta\")"},
      {"list longer than the file", riff(info_list() + Bytes().raw("LIST").u32(0x7FFFFFFF).raw("sdta").b),
       "IoError(list \"sdta\" runs past the end of the file)"},
      {"list shorter than its type", riff(Bytes().raw("LIST").u32(2).raw("INFO").b),
       "IoError(list \"INFO\" is shorter than its own type)"},
      {"list ending inside a sub-chunk header", riff(list("INFO", "abc") + sdta + pd),
       "IoError(list \"INFO\" ends inside a sub-chunk header)"},
      {"version chunk of 2 bytes", riff(list("INFO", chunk("ifil", "ab")) + sdta + pd),
       "IoError(sub-chunk \"ifil\" is shorter than 4 bytes)"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
  for (const Case& c : cases) EXPECT_EQ(read_outcome(c.bytes), c.error) << c.what;
}

TEST(Sf2Reader, EveryTruncationOfAValidFileIsAnIoError) {
  FontRecipe f = simple_font({sine_sample(20, 4), sine_sample(30, 3)}, {{{43, range(0, 60)}}, {{43, range(61, 127)}}});
  const std::string full = build_sf2(f);
  // Without this check a recipe that is refused even when whole could let the loop pass for the
  // wrong reason.
  ASSERT_EQ(read_outcome(full), "ok");
  // Runs from the empty file up to one byte short of the full one, so cuts fall inside headers,
  // between chunks and inside records.
  for (std::size_t n = 0; n < full.size(); ++n) {
    const std::string out = read_outcome(full.substr(0, n));
    // A reverse search from position 0 can match only at the start, which makes this a prefix
    // test; the detail in the brackets differs with the place of the cut.
    EXPECT_EQ(out.rfind("IoError(", 0), 0u) << "cut at " << n << ": " << out;
  }
}

TEST(Sf2Reader, ReadsTheInformationAndRecordsOfAValidBank) {
  FontRecipe f = one_sine();
  // The byte 0xE9 lies outside ASCII and is expected back as "?". The escape ends there because
  // "x" is no hex digit.
  f.samples[0].name = "sine\xE9x";
  f.presets[0].name = "Piano";
  f.presets[0].patch = 5;
  f.presets[0].bank = 2;
  Bytes ver;
  ver.u16(2).u16(4);
  Bytes rom;
  rom.u16(1).u16(0).u16(0xFFFF);  // a longer version chunk is read as four bytes, the rest skipped
  // The explicit length of 13 keeps the two zero bytes and the junk in the chunk: 7 + 2 + 4. The
  // name must end at the first zero, while the texts without a terminator must be read to their
  // full length.
  const std::string info =
      list("INFO", chunk("ifil", ver.b) + chunk("iver", rom.b) + chunk("INAM", std::string("My bank\0\0junk", 13)) +
                       chunk("ICOP", "(c) me") + chunk("ISFT", "tool\ttab"));
  auto font = read_bytes(riff(info + sdta_list(f) + pdta_list(pdta_chunks(f))));
  ASSERT_TRUE(font.ok()) << to_string(font.error());
  const SoundFont& s = **font;
  EXPECT_EQ(s.info.version.major, 2);
  EXPECT_EQ(s.info.version.minor, 4);
  EXPECT_EQ(s.info.rom_version.major, 1);
  EXPECT_EQ(s.info.bank_name, "My bank");
  EXPECT_EQ(s.info.copyright, "(c) me");
  EXPECT_EQ(s.info.tools, "tool\ttab");
  EXPECT_EQ(s.info.comments, "");
  EXPECT_EQ(s.bits_per_sample, 16);
  ASSERT_EQ(s.sample_headers.size(), 1u);
  EXPECT_EQ(s.sample_headers[0].name, "sine?x");
  EXPECT_EQ(s.sample_headers[0].end, 400u);
  // Sample data is counted in points, not bytes: the 400 of the sine and 46 more that the built
  // file holds after it.
  EXPECT_EQ(s.sample_data.size(), 400u + 46u);
  ASSERT_EQ(s.presets.size(), 1u);
  EXPECT_EQ(s.presets[0].name, "Piano");
  EXPECT_EQ(s.presets[0].patch, 5);
  EXPECT_EQ(s.presets[0].bank, 2);
  ASSERT_EQ(s.instruments.size(), 1u);
  ASSERT_EQ(s.instruments[0].regions.size(), 1u);
  EXPECT_EQ(s.instruments[0].regions[0].root_key, 60);
}

TEST(Sf2Reader, TheLaterOfTwoSampleChunksIsUsed) {
  const FontRecipe f = one_sine();
  Bytes first;
  for (int i = 0; i < 10; ++i) first.i16(7);
  // Skips 12 bytes, namely the LIST tag, the list's length and its type, 4 each, which leaves the
  // bare smpl chunk.
  const std::string second = sdta_list(f).substr(12);  // the smpl chunk of the real data
  auto font = read_bytes(riff(info_list() + list("sdta", chunk("smpl", first.b) + second) + pdta_list(pdta_chunks(f))));
  ASSERT_TRUE(font.ok()) << to_string(font.error());
  // Using the first chunk would give 10 points and joining the two would give 456.
  EXPECT_EQ((*font)->sample_data.size(), 446u);
}

TEST(Sf2Reader, LeafReadersKeepTheirRecordCounts) {
  auto reader_of = [](const std::string& bytes) { return std::make_unique<std::istringstream>(bytes); };
  {
    Bytes b;
    // A preset's last zone comes from the next record's first zone: 3 - 0 - 1 = 2. The closing
    // record has no successor and keeps 0, but it still counts as a record here.
    b.name("A").u16(1).u16(0).u16(0).u32(0).u32(0).u32(0).name("EOP").u16(0).u16(0).u16(3).u32(0).u32(0).u32(0);
    auto in = reader_of(b.b);
    Sf2Reader r(*in);
    auto p = sf2_read_presets(r, 76);
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(p->size(), 2u);
    EXPECT_EQ((*p)[0].last_zone, 2);
    EXPECT_EQ((*p)[1].last_zone, 0);
  }
  // Generators take 4 bytes each and the closing one is dropped, so 8 bytes give one and 4 bytes
  // give none.
  for (auto [bytes, count] : {std::pair{8u, 1u}, std::pair{4u, 0u}}) {
    auto in = reader_of(std::string(bytes, '\x01'));
    Sf2Reader r(*in);
    auto g = sf2_read_generators(r, bytes);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g->size(), count) << bytes;
  }
  {
    Bytes b;
    // Pairs of first generator and first modulator: (0, 0), (3, 1), (5, 1). The counts are
    // differences between neighbours, so zone 0 has 3 and 1, and zone 1 has 5 - 3 = 2 generators.
    b.u16(0).u16(0).u16(3).u16(1).u16(5).u16(1);
    auto in = reader_of(b.b);
    Sf2Reader r(*in);
    auto z = sf2_read_zones(r, 12);
    ASSERT_TRUE(z.ok());
    ASSERT_EQ(z->size(), 3u);
    EXPECT_EQ((*z)[0].generator_count, 3);
    EXPECT_EQ((*z)[0].modulator_count, 1);
    EXPECT_EQ((*z)[1].generator_count, 2);
    EXPECT_EQ((*z)[2].generator_count, 0);
  }
  {
    auto in = reader_of(std::string("Name\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
    Sf2Reader r(*in);
    auto s = sf2_read_string(r, 20);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, "Name");
    // The first read took all 20 bytes, including the zeros after the name, so even one more byte
    // must fail.
    auto more = sf2_read_string(r, 1);
    ASSERT_FALSE(more.ok());
    EXPECT_EQ(to_string(more.error()), "IoError(a chunk runs past the end of the file)");
  }
}

TEST(Sf2Reader, ReadsFromAStreamThatCannotSeek) {
  const std::string full = build_sf2(one_sine());
  PipeBuffer pipe(full, 7);
  std::istream in(&pipe);
  auto font = sf2_read_bank(in);
  ASSERT_TRUE(font.ok()) << to_string(font.error());
  EXPECT_EQ((*font)->sample_data.size(), 446u);
  // A length far beyond the data can't be checked up front here; it fails at the end.
  std::string lying = full;
  const std::size_t smpl = lying.find("smpl");
  // The little-endian length follows the 4-byte tag, so offset 7 is its highest byte. The true
  // length of 892 bytes becomes more than two billion.
  lying[smpl + 7] = '\x7F';
  PipeBuffer short_pipe(lying, 7);
  std::istream in2(&short_pipe);
  auto refused = sf2_read_bank(in2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, SoundFontErrorKind::IoError);
}

TEST(Sf2Reader, AFileThatCannotBeOpenedNamesItsPath) {
  auto r = sf2_read_bank_file("/nonexistent/bank.sf2");
  ASSERT_FALSE(r.ok());
  // The text after the path is the usual C library wording for a missing file.
  EXPECT_EQ(to_string(r.error()), "IoError(/nonexistent/bank.sf2: No such file or directory)");
}

TEST(Sf2Reader, ErrorTextsNameTheirFields) {
  // The owner's number comes first and the number it refers to second; swapping them would still
  // compile.
  EXPECT_EQ(to_string(SoundFontError::with_pair(SoundFontErrorKind::InvalidInstrumentId, 3, 9)),
            "InvalidInstrumentId { preset_id: 3, instrument_id: 9 }");
  EXPECT_EQ(to_string(SoundFontError::with_pair(SoundFontErrorKind::InvalidSampleId, 1, 2)),
            "InvalidSampleId { instrument_id: 1, sample_id: 2 }");
  EXPECT_EQ(to_string(SoundFontError::with_index(SoundFontErrorKind::InvalidPreset, 4)), "InvalidPreset(4)");
  EXPECT_EQ(to_string(SoundFontError::plain(SoundFontErrorKind::SanityCheckFailed)), "SanityCheckFailed");
  EXPECT_EQ(to_string(SynthesizerError{SynthesizerErrorKind::SampleRateOutOfRange, -5}), "SampleRateOutOfRange(-5)");
  EXPECT_EQ(to_string(SynthesizerError{SynthesizerErrorKind::MaximumPolyphonyOutOfRange, 300}),
            "MaximumPolyphonyOutOfRange(300)");
}

}  // namespace
}  // namespace quav::sf2_synth::testing
