// The render path as the output layer wires it (device callback, latency figures, engine
// period) allocates nothing once the stream runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/output/tests/support.hpp"

namespace {
thread_local bool t_counting = false;
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

namespace {
void* counted(std::size_t n, std::size_t align = 0) {
  if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (n == 0) n = 1;
  if (align > alignof(std::max_align_t)) return std::aligned_alloc(align, (n + align - 1) / align * align);
  return std::malloc(n);
}
void* or_throw(void* p) {
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

// Every form is replaced, so that each allocation is counted and freed by its own pair.
void* operator new(std::size_t n) { return or_throw(counted(n)); }
void* operator new[](std::size_t n) { return or_throw(counted(n)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new(std::size_t n, std::align_val_t a) { return or_throw(counted(n, static_cast<std::size_t>(a))); }
void* operator new[](std::size_t n, std::align_val_t a) { return or_throw(counted(n, static_cast<std::size_t>(a))); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace quav::engine::output {
namespace {

class Quiet : public GmSynthesizer {
 public:
  void midi(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override {}
  void set_channel_gain(std::uint8_t, float) override {}
  void fade_channel(std::uint8_t, std::uint32_t) override {}
  void fade_all_voices(std::uint32_t) override {}
  void silence_voices() override {}
  void render(float* l, float* r, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) l[i] = r[i] = 0.01f;
  }
  std::size_t active_voices() const override { return 1; }
};

TEST(RenderPath, PeriodsAllocateNothing) {
  testing::Rig rig;
  rig.backend->add_device(testing::device("desk"));
  rig.backend->set_default("desk");
  ASSERT_TRUE(rig.open().ok());
  auto maker = std::make_shared<const SynthesizerMaker>(
      [](std::uint32_t) -> Result<std::unique_ptr<GmSynthesizer>> { return std::unique_ptr<GmSynthesizer>(new Quiet()); });
  auto bank = create_gm_bank(maker, 48000);
  ASSERT_TRUE(bank.ok());
  LoadRequest r;
  r.tempos = {TempoEntry{0, 120}};
  for (std::uint64_t t = 0; t < 960 * 8; t += 120) {
    r.events.push_back(PieceEvent{EventKind::NoteOn, static_cast<std::uint8_t>(t / 120 % 16), 60, 100, 0, t});
    r.events.push_back(PieceEvent{EventKind::NoteOff, static_cast<std::uint8_t>(t / 120 % 16), 60, 0, 0, t + 60});
  }
  r.clicks = {PieceClick{0, true}, PieceClick{960, false}, PieceClick{1920, false}};
  r.endTick = 960 * 8;
  auto piece = build_piece(std::move(r));
  ASSERT_TRUE(piece.ok());
  ASSERT_TRUE(rig.audio->send(EngineCommand::set_gm_bank(std::move(bank.value()))).ok());
  ASSERT_TRUE(rig.audio->send(EngineCommand::load_piece(std::make_unique<Piece>(std::move(piece.value())))).ok());
  ASSERT_TRUE(rig.audio->send(EngineCommand::set_click(1)).ok());
  ASSERT_TRUE(rig.audio->send(EngineCommand::play()).ok());
  rig.backend->step(1);  // applies the commands
  (void)rig.anchors();

  // The counter itself sees an allocation on the marked thread.
  g_allocations = 0;
  t_counting = true;
  void* volatile probe = ::operator new(8);
  t_counting = false;
  ::operator delete(probe);
  ASSERT_EQ(g_allocations.load(), 1u);

  g_allocations = 0;
  t_counting = true;
  rig.backend->step(300);  // 3 s at 48 kHz, through the notes, clicks and the piece's end
  t_counting = false;
  EXPECT_EQ(g_allocations.load(), 0u);
  EXPECT_GT(rig.anchors().size(), 10u);
}

}  // namespace
}  // namespace quav::engine::output
