/*
 * Drives a Synthesizer with raw MIDI commands and checks the channel state, the voice list and the
 * rendered sound. Banks are built in memory from one looping sine, so the tests need no font file.
 * Many checks follow one another on the same synthesizer, and later expectations then depend on
 * the messages sent before them. Channels are counted from 0, and voices are looked up by the
 * order in which their notes started.
 */
#include <gtest/gtest.h>

#include "sf2_synth/tests/test_support.hpp"

namespace quav::sf2_synth::testing {
namespace {

// Presets (bank, patch) over one looping instrument each; their names say which.
std::shared_ptr<const SoundFont> bank_of(std::vector<std::pair<int, int>> ids) {
  FontRecipe f = simple_font({sine_sample(100, 20)}, {{{54, 1}}});
  // Drops the preset simple_font adds, so that the bank holds just the listed ids, in the given
  // order.
  f.presets.clear();
  for (auto [bank, patch] : ids) {
    TestPreset p;
    p.name = std::to_string(bank) + ":" + std::to_string(patch);
    p.bank = static_cast<std::uint16_t>(bank);
    p.patch = static_cast<std::uint16_t>(patch);
    p.zones.push_back({{41, 0}});
    f.presets.push_back(p);
  }
  return load(f);
}

std::shared_ptr<const SoundFont> sine_bank() { return bank_of({{0, 0}}); }

// The second case breaks all three limits and reports the sample rate; the fourth row and the two
// before it probe both ends of a range. The last two cases are the accepted extremes: 16000 to
// 192000 Hz, blocks of 8 to 1024 and polyphony of 8 to 256.
TEST(Sf2Synth, CreationChecksItsSettingsInOrder) {
  struct Case {
    SynthesizerSettings s;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{15999, 64, 128}, "SampleRateOutOfRange(15999)"},
      {{192001, 2000, 1}, "SampleRateOutOfRange(192001)"},
      {{44100, 7, 1}, "BlockSizeOutOfRange(7)"},
      {{44100, 1025, 128}, "BlockSizeOutOfRange(1025)"},
      {{44100, 64, 7}, "MaximumPolyphonyOutOfRange(7)"},
      {{44100, 64, 257}, "MaximumPolyphonyOutOfRange(257)"},
      {{16000, 8, 8}, "ok"},
      {{192000, 1024, 256}, "ok"},
  };
  for (const Case& c : cases) {
    auto r = Synthesizer::create(sine_bank(), c.s);
    EXPECT_EQ(r.ok() ? std::string("ok") : to_string(r.error()), c.error);
  }
  auto s = Synthesizer::create(sine_bank(), {44100, 64, 128});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->voices().voices.size(), 128u);
  // 88 frames are about 2 ms at 44100 Hz.
  EXPECT_EQ((*s)->voices().voices[0].minimum_voice_length, 88u);
  EXPECT_EQ((*s)->channel(9).bank, 128);
  EXPECT_TRUE((*s)->channel(9).percussion);
  EXPECT_EQ((*s)->channel(0).bank, 0);
  // Volume is a 14-bit value, and 12800 is 100 << 7.
  EXPECT_EQ((*s)->channel(0).volume, 12800);
}

TEST(Sf2Synth, PresetChoiceFallsBackByBank) {
  auto synth = make_synth(bank_of({{0, 5}, {0, 0}, {128, 0}, {128, 16}, {1, 0}}));
  // Sends the messages, then names the preset the channel would use. The synthesizer is shared, so
  // bank and patch carry over from one expectation to the next.
  auto preset_after = [&](int channel, std::vector<std::array<int, 3>> messages) {
    for (auto [cmd, d1, d2] : messages) synth->handle_midi(channel, cmd, d1, d2);
    return synth->preset_for(channel).name;
  };
  EXPECT_EQ(preset_after(0, {{0xC0, 5, 0}}), "0:5");
  EXPECT_EQ(preset_after(0, {{0xB0, 0, 3}}), "0:5") << "bank 3 lacks patch 5: bank 0";
  // The channel is still on bank 3. 0:5 comes first in the file, so the last resort goes by id and
  // not by file order.
  EXPECT_EQ(preset_after(0, {{0xC0, 7, 0}}), "0:0") << "no patch 7 anywhere: the smallest id";
  EXPECT_EQ(preset_after(1, {{0xB0, 0, 1}, {0xC0, 0, 0}}), "1:0");
  EXPECT_EQ(preset_after(9, {}), "128:0");
  EXPECT_EQ(preset_after(9, {{0xC0, 16, 0}}), "128:16") << "program change keeps the drum bank";
  EXPECT_EQ(synth->channel(9).bank, 128);
  // Bank select on the drum channel adds to 128. Patch 16 is still chosen, yet the fallback goes
  // to 128:0 and not to 128:16.
  EXPECT_EQ(preset_after(9, {{0xB0, 0, 5}}), "128:0") << "bank 133 falls back to the standard kit";
  EXPECT_EQ(synth->channel(9).bank, 133);
}

// The copy has the same bank and patch and differs only in its name, which shows the one that was
// kept.
TEST(Sf2Synth, ALaterPresetWithTheSameIdReplacesTheEarlier) {
  FontRecipe f = simple_font({sine_sample(100, 20)}, {{{54, 1}}});
  TestPreset second = f.presets[0];
  second.name = "second";
  f.presets.push_back(second);
  auto synth = make_synth(load(f));
  EXPECT_EQ(synth->preset_for(0).name, "second");
}

TEST(Sf2Synth, NotesStartAndReleaseVoices) {
  auto synth = make_synth(sine_bank());
  synth->handle_midi(0, 0x90, 60, 100);
  synth->handle_midi(0, 0x90, 62, 100);
  synth->handle_midi(1, 0x90, 60, 100);
  ASSERT_EQ(synth->active_voice_count(), 3u);
  synth->handle_midi(0, 0x90, 60, 0);  // velocity 0 is a note off
  // This message and the next three would touch note 62 on channel 0 if they were wrongly
  // accepted, so v[1] still playing shows that they were dropped. The one after them would raise
  // the voice count.
  synth->handle_midi(0, 0x91, 62, 0);  // a status byte with channel bits is ignored
  synth->handle_midi(0, 0xA0, 62, 5);
  synth->handle_midi(16, 0x80, 62, 0);
  synth->handle_midi(-1, 0x80, 62, 0);
  synth->handle_midi(0, 0x90, 200, 100);  // data outside 0..127
  const auto& v = synth->voices().voices;
  EXPECT_EQ(v[0].state, VoiceState::ReleaseRequested);
  EXPECT_EQ(v[1].state, VoiceState::Playing);
  EXPECT_EQ(v[2].state, VoiceState::Playing);
  // A released voice still counts as active; nothing has been rendered that could end it.
  EXPECT_EQ(synth->active_voice_count(), 3u);
  synth->handle_midi(0, 0xB0, 123, 0);  // all notes off on channel 0 only
  EXPECT_EQ(v[1].state, VoiceState::ReleaseRequested);
  EXPECT_EQ(v[2].state, VoiceState::Playing);
}

TEST(Sf2Synth, ControllersWriteFourteenBitValues) {
  auto synth = make_synth(sine_bank());
  // Controller n from 0 to 31 sets the upper seven bits and n + 32 the lower seven, so 39
  // completes 7 and 33 completes 1.
  auto cc = [&](int n, int v) { synth->handle_midi(3, 0xB0, n, v); };
  const SynthChannel& c = synth->channel(3);
  cc(7, 90);
  cc(39, 5);
  // 90 << 7 | 5 is 11525.
  EXPECT_EQ(c.volume, 90 << 7 | 5);
  cc(7, 100);
  EXPECT_EQ(c.volume, 100 << 7 | 5) << "an MSB keeps the LSB";
  cc(1, 127);
  cc(33, 127);
  EXPECT_EQ(c.modulation, 16383);
  EXPECT_FLOAT_EQ(c.modulation_depth(), 50);
  cc(10, 0);
  EXPECT_EQ(c.pan, 0);
  EXPECT_FLOAT_EQ(c.pan_position(), -50);
  cc(11, 64);
  EXPECT_EQ(c.expression, 64 << 7);
  // The pedal counts as down from 64 upwards, so 64 and 63 test both sides of the threshold.
  cc(64, 64);
  EXPECT_TRUE(c.hold_pedal);
  cc(64, 63);
  EXPECT_FALSE(c.hold_pedal);
}

TEST(Sf2Synth, RegisteredParametersAndDataEntry) {
  struct Case {
    const char* what;
    std::vector<std::array<int, 2>> ccs;
    // Untouched values are a bend range of 256, which is 2 << 7 or two semitones, fine tune 8192,
    // the centre, and coarse tune 0. Coarse tune is stored relative to 64, so data 70 gives 6.
    int bend_range, fine_tune, coarse_tune;
  };
  const std::vector<Case> cases = {
      {"bend range 12", {{101, 0}, {100, 0}, {6, 12}}, 12 << 7, 8192, 0},
      {"bend range with cents", {{101, 0}, {100, 0}, {6, 3}, {38, 25}}, 3 << 7 | 25, 8192, 0},
      {"MSB alone selects RPN 127", {{101, 0}, {6, 12}}, 256, 8192, 0},
      {"fine tune", {{100, 1}, {101, 0}, {6, 80}, {38, 3}}, 256, 80 << 7 | 3, 0},
      {"coarse tune", {{101, 0}, {100, 2}, {6, 70}}, 256, 8192, 6},
      {"LSB on RPN 2 changes nothing", {{101, 0}, {100, 2}, {38, 70}}, 256, 8192, 0},
      {"NRPN data changes nothing", {{101, 0}, {100, 0}, {99, 0}, {98, 0}, {6, 12}, {38, 1}}, 256, 8192, 0},
      {"unknown RPN changes nothing", {{101, 0}, {100, 5}, {6, 12}}, 256, 8192, 0},
      {"no RPN chosen", {{6, 12}}, 256, 8192, 0},
  };
  for (const Case& c : cases) {
    // A fresh synthesizer for each case keeps a parameter chosen in one from leaking into the
    // next.
    auto synth = make_synth(sine_bank());
    for (auto [n, v] : c.ccs) synth->handle_midi(0, 0xB0, n, v);
    EXPECT_EQ(synth->channel(0).pitch_bend_range, c.bend_range) << c.what;
    EXPECT_EQ(synth->channel(0).fine_tune, c.fine_tune) << c.what;
    EXPECT_EQ(synth->channel(0).coarse_tune, c.coarse_tune) << c.what;
  }
  auto synth = make_synth(sine_bank());
  for (auto [n, v] : std::vector<std::array<int, 2>>{{101, 0}, {100, 0}, {6, 12}}) synth->handle_midi(0, 0xB0, n, v);
  EXPECT_FLOAT_EQ(synth->channel(0).bend_range(), 12.0f);
}

TEST(Sf2Synth, ResetAllControllersKeepsVolumePanAndTuning) {
  auto synth = make_synth(sine_bank());
  // Moves both the values that the reset must restore and those it must keep away from their
  // defaults, so that either mistake shows.
  for (auto [n, v] : std::vector<std::array<int, 2>>{
           {101, 0}, {100, 0}, {6, 7}, {7, 30}, {10, 20}, {1, 90}, {11, 40}, {64, 127}, {0, 3}})
    synth->handle_midi(0, 0xB0, n, v);
  synth->handle_midi(0, 0xE0, 0, 0);
  synth->handle_midi(0, 0xC0, 9, 0);
  synth->handle_midi(0, 0xB0, 121, 0);
  const SynthChannel& c = synth->channel(0);
  EXPECT_EQ(c.modulation, 0);
  EXPECT_EQ(c.expression, 127 << 7);
  // -1 means that no parameter is selected, so data entry after a reset changes nothing until one
  // is chosen again.
  EXPECT_EQ(c.rpn, -1);
  EXPECT_FALSE(c.hold_pedal);
  EXPECT_EQ(c.pitch_bend, 0.0f);
  EXPECT_EQ(c.pitch_bend_range, 7 << 7);
  EXPECT_EQ(c.volume, 30 << 7);
  EXPECT_EQ(c.pan, 20 << 7);
  EXPECT_EQ(c.bank, 3);
  EXPECT_EQ(c.patch, 9);
}

// The bend is (msb << 7 | lsb) - 8192, divided by 8192. The largest input, 16383, gives 8191/8192,
// so +1 is never reached.
TEST(Sf2Synth, PitchBendSpansMinusOneToJustUnderOne) {
  auto synth = make_synth(sine_bank());
  struct Case {
    int lsb, msb;
    float bend;
  };
  for (const Case& c :
       std::vector<Case>{{0, 64, 0.0f}, {0, 0, -1.0f}, {127, 127, 8191.0f / 8192}, {1, 64, 1.0f / 8192}}) {
    synth->handle_midi(2, 0xE0, c.lsb, c.msb);
    EXPECT_FLOAT_EQ(synth->channel(2).pitch_bend, c.bend) << c.lsb << "," << c.msb;
  }
}

TEST(Sf2Synth, ChannelFadesOnlyShortenAndAllSoundOffTakes30Ms) {
  auto synth = make_synth(sine_bank(), 48000);
  synth->handle_midi(0, 0x90, 60, 100);
  synth->handle_midi(0, 0x90, 64, 100);
  synth->handle_midi(1, 0x90, 60, 100);
  const auto& v = synth->voices().voices;
  synth->handle_midi(0, 0xB0, 120, 0);
  // 30 ms at 48000 Hz are 1440 frames.
  EXPECT_EQ(v[0].fade_length, 1440u);
  EXPECT_EQ(v[0].fade_remaining, 1440u);
  EXPECT_EQ(v[2].fade_length, 0u) << "other channels are untouched";
  sf2_fade_channel(*synth, 0, 5000);
  EXPECT_EQ(v[0].fade_remaining, 1440u) << "a longer request does not lengthen the fade";
  render(*synth, 440);  // 1000 left of 1440
  sf2_fade_channel(*synth, 0, 100);
  EXPECT_EQ(v[0].fade_remaining, 100u);
  // The gain follows remaining over length, so the length shrinks with the remaining frames:
  // 100/144 is about 1000/1440, and the shorter fade starts without a jump.
  EXPECT_EQ(v[0].fade_length, 144u) << "ceil(100 x 1440 / 1000): the gain carries on from 1000/1440";
  synth->handle_midi(0, 0x90, 67, 100);
  EXPECT_EQ(v[3].fade_length, 0u) << "voices started later are not affected";
  // A fade of 0 frames silences the voice at once but leaves it in the list until the next render.
  sf2_fade_channel(*synth, 1, 0);
  EXPECT_EQ(v[2].note_gain, 0.0f);
  render(*synth, 64);
  EXPECT_EQ(synth->active_voice_count(), 3u) << "the silenced voice leaves at its next chunk";

  synth->fade_all_voices(10);
  // Voices can change places when one leaves the list, so from here on the check covers the active
  // ones and not fixed indices.
  for (std::size_t i = 0; i < synth->active_voice_count(); ++i) EXPECT_LE(v[i].fade_remaining, 10u);
  synth->silence_voices();
  render(*synth, 64);
  EXPECT_EQ(synth->active_voice_count(), 0u);
}

TEST(Sf2Synth, ChannelGainScalesTheOutput) {
  auto a = make_synth(sine_bank()), b = make_synth(sine_bank());
  b->set_channel_gain(0, 0.5f);
  for (auto* s : {a.get(), b.get()}) s->handle_midi(0, 0x90, 60, 127);
  Stereo x = render(*a, 4000), y = render(*b, 4000);
  // Both synthesizers play the same note. Measuring from frame 2000 leaves out the start of the
  // note.
  EXPECT_NEAR(rms(y.left, 2000) / rms(x.left, 2000), 0.5, 1e-4);
}

}  // namespace
}  // namespace quav::sf2_synth::testing
