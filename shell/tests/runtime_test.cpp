/*
 * Exercises the Runtime's worker pools, timers and shutdown. Tasks carry a Reply whose answer
 * arrives in a future, so a test can see both a task that ran and one that was thrown away:
 * destroying an unanswered Reply yields Reply::kDropped. Promises and latches hold tasks at known
 * points, which makes the order of events certain without sleeping.
 */
#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/reply.hpp"

namespace quav::shell {
namespace {

using namespace std::chrono_literals;

// A Reply whose answer lands in a future, as a command call from the page would see it.
std::pair<Reply, std::future<Answer>> reply_pair() {
  // Shared so that the promise lives as long as the sink. It accepts one value only; a second
  // answer would make set_value throw.
  auto p = std::make_shared<std::promise<Answer>>();
  auto f = p->get_future();
  return {Reply([p](Answer a) { p->set_value(std::move(a)); }), std::move(f)};
}

// The time limit turns a lost answer into a failed test instead of a hang. A future gives up its
// value once, so call this once for each.
Answer get(std::future<Answer>& f) {
  if (f.wait_for(60s) != std::future_status::ready) throw std::runtime_error("no answer within 60 s");
  return f.get();
}

TEST(Runtime, TwoTasksAnswerInEitherOrder) {
  for (bool first_finishes_first : {true, false}) {
    Runtime rt(2, 2);
    auto [r1, f1] = reply_pair();
    auto [r2, f2] = reply_pair();
    std::promise<void> go1, go2;
    auto g1 = go1.get_future().share();
    auto g2 = go2.get_future().share();
    std::mutex order_mutex;
    std::vector<int> order;
    rt.spawn([&, r = std::move(r1), g1]() mutable {
      g1.wait();
      {
        std::lock_guard l(order_mutex);
        order.push_back(1);
      }
      // Answering comes after the push, so once both answers have been received the test can read
      // order without the lock.
      r.resolve("one");
    });
    rt.spawn_blocking([&, r = std::move(r2), g2]() mutable {
      g2.wait();
      {
        std::lock_guard l(order_mutex);
        order.push_back(2);
      }
      r.resolve("two");
    });
    if (first_finishes_first) {
      go1.set_value();
      EXPECT_EQ(get(f1).json, "one");
      go2.set_value();
      EXPECT_EQ(get(f2).json, "two");
      EXPECT_EQ(order, (std::vector<int>{1, 2}));
    } else {
      go2.set_value();
      EXPECT_EQ(get(f2).json, "two");
      go1.set_value();
      EXPECT_EQ(get(f1).json, "one");
      EXPECT_EQ(order, (std::vector<int>{2, 1}));
    }
  }
}

TEST(Runtime, AThrowingTaskAnswersByDropAndReachesThePanicHook) {
  Runtime rt(1, 1);  // one worker each: a dead worker would stall everything after
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> panics;
  rt.set_panic_hook([&](std::string thread, std::string message) {
    std::lock_guard l(m);
    panics.emplace_back(std::move(thread), std::move(message));
  });
  {
    auto [r, f] = reply_pair();
    // The task ends without answering. Its captured Reply is destroyed with it, and that produces
    // the error answer.
    rt.spawn([r = std::move(r)]() mutable { throw std::runtime_error("index out of range"); });
    Answer a = get(f);
    EXPECT_EQ(a.kind, Answer::Kind::Error);
    EXPECT_EQ(a.json, Reply::kDropped);
  }
  {
    auto [r, f] = reply_pair();
    // Not a std::exception, so there is no message to pass on and the hook gets a fixed text.
    rt.spawn_blocking([r = std::move(r)]() mutable { throw 7; });
    EXPECT_EQ(get(f).json, Reply::kDropped);
  }
  // both pools still work
  for (bool blocking : {false, true}) {
    auto [r, f] = reply_pair();
    auto task = [r = std::move(r)]() mutable { r.resolve(current_thread_name()); };
    blocking ? rt.spawn_blocking(std::move(task)) : rt.spawn(std::move(task));
    EXPECT_EQ(get(f).json, blocking ? "blocking" : "task-worker");
  }
  // An answer shows that the task was dropped, not that the hook has returned. Shutting down first
  // lets panics be read without the lock.
  rt.shutdown();
  ASSERT_EQ(panics.size(), 2u);
  EXPECT_EQ(panics[0], (std::pair<std::string, std::string>{"task-worker", "index out of range"}));
  EXPECT_EQ(panics[1], (std::pair<std::string, std::string>{"blocking", "unknown exception"}));
}

TEST(Runtime, TimersWaitTheirDelayAndRunInOrderOfDue) {
  Runtime rt(2, 1);
  auto start = std::chrono::steady_clock::now();
  std::mutex m;
  std::vector<int> order;
  std::latch done(2);
  // The later timer is registered first, so running in order of registration would give 60, 20 and
  // fail.
  rt.after(60ms, [&] {
    {
      std::lock_guard l(m);
      order.push_back(60);
    }
    done.count_down();
  });
  rt.after(20ms, [&] {
    {
      std::lock_guard l(m);
      order.push_back(20);
    }
    done.count_down();
  });
  done.wait();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
  EXPECT_EQ(order, (std::vector<int>{20, 60}));
}

TEST(Runtime, ShutdownDropsPendingTimersAndLaterWorkSoTheirRepliesReject) {
  Runtime rt(1, 1);
  auto [timed, timed_answer] = reply_pair();
  // The delay is far longer than the 5 s allowed below, so shutdown cannot pass by waiting for the
  // timer.
  rt.after(10s, [r = std::move(timed)]() mutable { r.resolve("never"); });
  auto start = std::chrono::steady_clock::now();
  rt.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(get(timed_answer).json, Reply::kDropped);

  enum class Way { Spawn, Blocking, After };
  // After shutdown each way in must destroy the task it is given rather than keep it, or the
  // caller would wait forever.
  for (Way way : {Way::Spawn, Way::Blocking, Way::After}) {
    auto [r, f] = reply_pair();
    auto task = [r = std::move(r)]() mutable { r.resolve("ran"); };
    if (way == Way::Spawn) rt.spawn(std::move(task));
    if (way == Way::Blocking) rt.spawn_blocking(std::move(task));
    if (way == Way::After) rt.after(0ms, std::move(task));
    EXPECT_EQ(get(f).json, Reply::kDropped) << static_cast<int>(way);
  }
  EXPECT_TRUE(rt.is_shut_down());
  rt.shutdown();  // a second call is harmless
}

TEST(Runtime, QueuedTasksStillRunAtShutdown) {
  std::atomic<int> ran{0};
  {
    Runtime rt(1, 1);
    std::promise<void> gate;
    auto g = gate.get_future().share();
    // Occupies the only worker so that the ten tasks queue up behind it. The gate has to open
    // before the scope ends, since the destructor waits for the queued work.
    rt.spawn([g] { g.wait(); });
    for (int i = 0; i < 10; ++i) rt.spawn([&] { ran.fetch_add(1); });
    gate.set_value();
  }  // the destructor shuts down
  EXPECT_EQ(ran.load(), 10);
}

TEST(Runtime, ThreadNames) {
  EXPECT_EQ(current_thread_name(), "main");
  std::string unnamed, named;
  std::thread([&] { unnamed = current_thread_name(); }).join();
  std::thread([&] {
    pthread_setname_np(pthread_self(), "usage");
    named = current_thread_name();
  }).join();
  EXPECT_EQ(unnamed, "unnamed");
  EXPECT_EQ(named, "usage");
}

}  // namespace
}  // namespace quav::shell

namespace quav::shell {
namespace {

// The task runs on one of the Runtime's own threads, so a shutdown that joined every worker would
// wait for itself. It only closes intake here, and the join is left to the destructor.
TEST(Runtime, ShutdownFromInsideATaskStopsIntakeWithoutWaitingForItself) {
  auto rt = std::make_unique<Runtime>(1, 1);
  std::promise<bool> stopped;
  rt->spawn([&] {
    rt->shutdown();
    stopped.set_value(rt->is_shut_down());
  });
  auto f = stopped.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(f.get());
  rt.reset();  // joins from this thread
}

}  // namespace
}  // namespace quav::shell
