// The synthesizer's render thread neither touches the heap nor locks; the reader's requests stay
// within what the stream holds.
#include <gtest/gtest.h>

#include "base/test_support/realtime_counter.hpp"
#include "sf2_synth/tests/test_support.hpp"

namespace quav::sf2_synth::testing {
namespace {

using quav::test_support::AudioThreadMark;
using quav::test_support::realtime_counts;
using quav::test_support::RealtimeCounts;
using quav::test_support::reset_realtime_counts;

TEST(Sf2Realtime, NotesControllersAndRenderNeitherAllocateNorLock) {
  FontRecipe f = simple_font({sine_sample(100, 20), sine_sample(37, 30)},
                             {{{43, range(0, 63)}, {54, 1}, {57, 2}, {10, 200}, {22, 0}},
                              {{43, range(64, 127)}, {54, 3}, {11, 500}, {13, 30}, {6, 50}}});
  TestPreset drums;
  drums.bank = 128;
  drums.zones.push_back({{41, 0}});
  f.presets.push_back(drums);
  auto font = load(f);
  auto synth = make_synth(font, 48000, 64, 16);  // a small pool, so notes steal
  // Allocated before counting starts, and long enough for the largest request below, 1500 frames.
  std::vector<float> left(4096), right(4096);

  reset_realtime_counts();
  {
    // The mark ends with this block, before the checks, whose own allocations must not count.
    AudioThreadMark audio;
    for (int round = 0; round < 40; ++round) {
      for (int ch = 0; ch < 16; ++ch) {
        synth->handle_midi(ch, 0xC0, round % 3, 0);
        synth->handle_midi(ch, 0xB0, 0, round % 2);
        // Keys run from 30 to 99, so both sides of the split at 64 are played. Velocity stays
        // within 1 to 127, since 0 would mean note off. Round 5 on channel 3 gives key 68 and
        // velocity 66.
        synth->handle_midi(ch, 0x90, 30 + (round * 7 + ch) % 70, 1 + (round * 13) % 127);
        synth->handle_midi(ch, 0xB0, 7, 100);
        synth->handle_midi(ch, 0xB0, 64, round % 2 ? 127 : 0);
        synth->handle_midi(ch, 0xE0, round, 64);
        // Controllers 101 and 100 select the bend range before controller 6 sets it to 12
        // semitones.
        synth->handle_midi(ch, 0xB0, 101, 0);
        synth->handle_midi(ch, 0xB0, 100, 0);
        synth->handle_midi(ch, 0xB0, 6, 12);
      }
      // From 1 to 1500 frames, mostly no multiple of the 64-frame block: round 1 asks for 98,
      // round 16 for 53.
      synth->render(left.data(), right.data(), 1 + (round * 97) % 1500);
      synth->handle_midi(round % 16, 0x80, 30 + round % 70, 0);
      // Round 0 triggers all four of these stops. The last one, 39, triggers none, so its notes
      // can still sound.
      if (round % 5 == 0) synth->handle_midi(round % 16, 0xB0, 120, 0);
      if (round % 7 == 0) synth->handle_midi(round % 16, 0xB0, 123, 0);
      if (round % 9 == 0) synth->fade_all_voices(200);
      if (round % 11 == 0) synth->silence_voices();
      synth->set_channel_gain(round % 16, 0.5f);
      synth_render_block(*synth, std::span<float>(left.data(), 333), std::span<float>(right.data(), 333));
    }
  }
  EXPECT_EQ(realtime_counts(), RealtimeCounts{});
  // Zero counts would prove nothing about a silent synthesizer.
  EXPECT_GT(rms(left), 0.0) << "the workload must have sounded";
}

TEST(Sf2Realtime, AStreamThatCannotSeekGetsNoAllocationItsLengthsClaim) {
  // A sample-header chunk that claims 40 million records, then the stream ends.
  const FontRecipe f = simple_font({sine_sample(50, 8)});
  auto chunks = pdta_chunks(f);
  std::string body;
  for (const auto& [code, content] : chunks)
    if (code != "shdr") body += chunk(code, content);
  // The claim is 1,840,000,000 bytes, which still fits in 32 bits, but just one record follows.
  // The chunk goes last so that the others are read first.
  body += Bytes().raw("shdr").u32(46u * 40'000'000u).b + std::string(46, '\0');
  // The list must claim even more than the chunk inside it; otherwise the chunk could be refused
  // for overrunning its list before its records are read.
  const std::string bytes =
      riff(info_list() + sdta_list(f) + Bytes().raw("LIST").u32(0xFFFFFFF0u).raw("pdta").raw(body).b);
  PipeBuffer pipe(bytes);
  std::istream in(&pipe);
  reset_realtime_counts();
  auto font = [&] {
    AudioThreadMark measured;  // not an audio thread: marked so that the reader's requests are measured
    return sf2_read_bank(in);
  }();
  ASSERT_FALSE(font.ok());
  EXPECT_EQ(font.error().kind, SoundFontErrorKind::IoError);
  // Limits the largest single request to under 1 MiB, not the sum of them.
  EXPECT_LT(realtime_counts().largest_allocation, std::size_t{1} << 20);
}

}  // namespace
}  // namespace quav::sf2_synth::testing
