// The render-thread side of the strips neither touches the heap nor locks.
#include <gtest/gtest.h>

#include "base/test_support/realtime_counter.hpp"
#include "engine/tone/strips.hpp"
#include "engine/tone/tests/tone_fixtures.hpp"

namespace quav::tone {
namespace {

// All building happens before the counters are reset, and the marked scope then covers waking, a
// swap, a fade and rendering in two block sizes. The finished chain is returned out of that scope,
// so its destruction at the end of the test is not counted.
TEST(RenderStrips, NeitherAllocateNorLock) {
  PreparedTone t;
  t.amp_model_json = testing::identity_model(48000);  // resampled at 44.1 kHz
  t.cabinet = ImpulseResponse{std::vector<float>(3000, 0.01f), 96000};
  t.reverb_mix = 0.5f;
  t.eq_mid = 3;
  PreparedTone direct = t;
  direct.amp_model_json = testing::identity_model(44100);
  direct.cabinet = ImpulseResponse{std::vector<float>(88200, 0.001f), 44100};  // 2 s: several partition sizes
  std::vector<std::pair<std::uint8_t, std::unique_ptr<ToneChain>>> e;
  e.emplace_back(0, testing::chain(t, 44100));
  e.emplace_back(1, testing::chain(direct, 44100));
  auto s = build_strip_set(std::move(e), 44100);
  auto next = testing::chain(direct, 44100);
  std::array<StripChannel, kStripCount> ch{};
  std::vector<float> l(kStripBlock), r(kStripBlock);

  quav::test_support::reset_realtime_counts();
  auto retired = [&] {
    quav::test_support::AudioThreadMark audio;
    wake_strip(*s, 0);
    wake_strip(*s, 1);
    for (int k = 0; k < 20; ++k) {
      const std::size_t n = k % 3 == 0 ? kStripBlock : 333;
      std::fill_n(s->inputs[0].begin(), n, 0.3f);
      std::fill_n(s->inputs[1].begin(), n, -0.2f);
      s->strip_input_mask = k < 10 ? 3 : 0;
      // Strip 1 is sounding here, so the swap crossfades over 441 frames: 333 in this slice and
      // the other 108 in the next, which leaves the old chain to be taken below. The call returns
      // null because next was accepted.
      if (k == 5) next = swap_tone(*s, 1, std::move(next));
      if (k == 12) fade_strips(*s, 100);
      render_strips(*s, ch, l.data(), r.data(), n);
    }
    return take_retired_tone(*s);
  }();
  EXPECT_EQ(quav::test_support::realtime_counts(), quav::test_support::RealtimeCounts{});
  EXPECT_NE(retired, nullptr);
  EXPECT_EQ(next, nullptr);
}

}  // namespace
}  // namespace quav::tone
