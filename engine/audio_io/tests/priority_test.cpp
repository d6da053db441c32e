// Which way of raising the render thread's priority is tried when, and what the log says.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "engine/audio_io/device.hpp"

namespace quav::audio_io {
namespace {

// Answers as scripted and writes down every request, in order.
struct FakeSystem : PrioritySystem {
  // The defaults refuse everything and have no daemon, so each case below sets just what its
  // machine allows. The rc values are 0 for success or an errno code, whose text ends up in the
  // log line.
  int fifo_max = 99;
  int fifo_rc = EPERM;
  int nice_rc = EPERM;
  int rttime_rc = 0;
  std::optional<RealtimeKitLimits> rtkit;  // none: the daemon cannot be reached
  bool rtkit_rt = false;
  bool rtkit_nice = false;
  std::vector<std::string> calls;

  // The questions (this maximum, the thread id, the daemon's limits) are not written down, so the
  // expected lists hold attempts to change something and nothing else.
  int max_fifo_priority() override { return fifo_max; }
  int set_fifo(int p) override {
    calls.push_back("fifo " + std::to_string(p));
    return fifo_rc;
  }
  int set_nice(int n) override {
    calls.push_back("nice " + std::to_string(n));
    return nice_rc;
  }
  // A recognisable id: finding 4242 in the daemon requests shows that this value was passed on.
  std::uint64_t thread_id() override { return 4242; }
  int cap_rttime(std::int64_t usec) override {
    calls.push_back("rttime " + std::to_string(usec));
    return rttime_rc;
  }
  Result<RealtimeKitLimits> rtkit_limits() override {
    if (!rtkit) return err("The name org.freedesktop.RealtimeKit1 was not provided by any .service files");
    return *rtkit;
  }
  Status rtkit_make_realtime(std::uint64_t t, std::uint32_t p) override {
    calls.push_back("rtkit rt " + std::to_string(t) + " " + std::to_string(p));
    if (!rtkit_rt) return err("Operation not permitted");
    return {};
  }
  Status rtkit_make_high_priority(std::uint64_t t, std::int32_t n) override {
    calls.push_back("rtkit nice " + std::to_string(t) + " " + std::to_string(n));
    if (!rtkit_nice) return err("Operation not permitted");
    return {};
  }
};

TEST(RenderPriority, TriesFifoThenRealtimeKitThenNice) {
  // In order: the highest real-time priority, the lowest nice level and the longest real-time run
  // in microseconds that the daemon grants.
  const RealtimeKitLimits usual{20, -15, 200000};
  struct Case {
    const char* what;
    FakeSystem system;
    std::vector<std::string> calls;
    const char* line;
  };
  auto sys = [](auto change) {
    FakeSystem s;
    change(s);
    return s;
  };
  Case cases[] = {
      {"root or an rtprio limit",
       sys([](FakeSystem& s) { s.fifo_rc = 0; }),
       {"fifo 20"},
       "render thread: SCHED_FIFO 20"},
      {"a system maximum under ours",
       sys([](FakeSystem& s) {
         // The first success ends the search, so "fifo" is the only call. The priority is the
         // smaller of 20 and the system's maximum, here min(20, 10) = 10.
         s.fifo_rc = 0;
         s.fifo_max = 10;
       }),
       {"fifo 10"},
       "render thread: SCHED_FIFO 10"},
      {"a desktop user with RealtimeKit",
       sys([&](FakeSystem& s) {
         // The process's own real-time limit is lowered to the daemon's figure before the daemon
         // is asked, since RealtimeKit turns down processes without such a limit.
         s.rtkit = usual;
         s.rtkit_rt = true;
       }),
       {"fifo 20", "rttime 200000", "rtkit rt 4242 20"},
       "render thread: RealtimeKit SCHED_RR 20"},
      {"RealtimeKit's maximum under ours",
       sys([&](FakeSystem& s) {
         // Both figures follow the daemon: the time limit becomes 100000, and the priority min(20,
         // 10) = 10.
         s.rtkit = RealtimeKitLimits{10, -15, 100000};
         s.rtkit_rt = true;
       }),
       {"fifo 20", "rttime 100000", "rtkit rt 4242 10"},
       "render thread: RealtimeKit SCHED_RR 10"},
      {"RealtimeKit refuses real time but raises the nice level",
       sys([&](FakeSystem& s) {
         // After a refused real-time request the thread's own nice call is tried first, and the
         // daemon's after it, with the same level.
         s.rtkit = usual;
         s.rtkit_nice = true;
       }),
       {"fifo 20", "rttime 200000", "rtkit rt 4242 20", "nice -11", "rtkit nice 4242 -11"},
       "render thread: RealtimeKit nice -11"},
      {"RealtimeKit's nice floor above ours",
       sys([&](FakeSystem& s) {
         // A maximum of 0 leaves no real-time priority to ask for, so both "rttime" and "rtkit rt"
         // are skipped. The floor of -5 is weaker than the wanted -11, so both nice calls use -5.
         s.rtkit = RealtimeKitLimits{0, -5, 200000};
         s.rtkit_nice = true;
       }),
       {"fifo 20", "nice -5", "rtkit nice 4242 -5"},
       "render thread: RealtimeKit nice -5"},
      {"the time limit cannot be lowered",
       sys([&](FakeSystem& s) {
         s.rtkit = usual;
         // Without the time limit the real-time request is not sent at all; the search goes
         // straight on to the nice levels.
         s.rttime_rc = EPERM;
         s.rtkit_nice = true;
       }),
       {"fifo 20", "rttime 200000", "nice -11", "rtkit nice 4242 -11"},
       "render thread: RealtimeKit nice -11"},
      {"no RealtimeKit but a nice limit",
       sys([](FakeSystem& s) { s.nice_rc = 0; }),
       {"fifo 20", "nice -11"},
       "render thread: nice -11"},
      {"no RealtimeKit and no limits",
       FakeSystem{},
       {"fifo 20", "nice -11"},
       "render thread: normal priority (real-time priority refused: SCHED_FIFO: Operation not permitted; "
       "RealtimeKit: The name org.freedesktop.RealtimeKit1 was not provided by any .service files; nice: "
       "Operation not permitted)"},
      {"RealtimeKit refuses everything",
       sys([&](FakeSystem& s) { s.rtkit = usual; }),
       {"fifo 20", "rttime 200000", "rtkit rt 4242 20", "nice -11", "rtkit nice 4242 -11"},
       "render thread: normal priority (real-time priority refused: SCHED_FIFO: Operation not permitted; "
       "RealtimeKit: Operation not permitted; nice: Operation not permitted; RealtimeKit nice: Operation not "
       "permitted)"},
  };
  // Taken by plain reference because raise_priority() adds to the system's call list. In the
  // refusal lines the reasons stand in the order tried, and an unreachable daemon is named once,
  // with no nice request sent to it.
  for (Case& c : cases) {
    const RenderPriority p = raise_priority(c.system);
    EXPECT_EQ(c.system.calls, c.calls) << c.what;
    EXPECT_EQ(p.line, c.line) << c.what;
  }
}

TEST(RenderPriority, TheLogTellsEachNewPriorityOnce) {
  std::vector<std::string> lines;
  const LogFn log = [&](LogLevel, std::string_view t) { lines.emplace_back(t); };
  // Makes raise_render_priority() fail the same way on any machine, root included. It is switched
  // off again below because the setting outlives the calls made under it.
  refuse_render_priority_for_tests(true);
  // Each thread is joined before the next starts, so the vector needs no lock. All three end at
  // the same priority, which must be logged once.
  for (int i = 0; i < 3; ++i) {
    // Each on a thread of its own, as every render thread asks for itself.
    std::thread([&] { EXPECT_EQ(raise_render_priority(log).kind, PriorityKind::Normal); }).join();
  }
  refuse_render_priority_for_tests(false);
  ASSERT_EQ(lines.size(), 1u);
  // Only the beginning is compared, as the reasons after it depend on the machine, such as whether
  // a RealtimeKit daemon runs there.
  EXPECT_EQ(lines[0].rfind("render thread: normal priority (real-time priority refused: SCHED_FIFO: ", 0), 0u)
      << lines[0];
}

}  // namespace
}  // namespace quav::audio_io
