/*
 * Checks a value that is reached through a lock guard, together with its poison mark. A guard
 * destroyed by an exception thrown while it was held sets the mark; later holders can see it and
 * still reach the value.
 */
#include "base/guarded.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quav {
namespace {

TEST(Guarded, GivesTheValueUnderTheLock) {
  Guarded<std::vector<int>> g;
  // The temporary guard lives until the end of the statement, so the lock is free again on the
  // next line.
  g.lock()->push_back(1);
  {
    auto guard = g.lock();
    guard->push_back(2);
    EXPECT_EQ((*guard).size(), 2u);
    EXPECT_FALSE(guard.poisoned());
  }
  EXPECT_FALSE(g.is_poisoned());
  Guarded<std::string> s(std::string("x"));
  EXPECT_EQ(*s.lock(), "x");
}

TEST(Guarded, HolderThatUnwindsPoisonsIt) {
  Guarded<int> g(0);
  try {
    auto guard = g.lock();
    *guard = 1;
    // Unwinding destroys the guard before the handler is entered, so the mark is already set when
    // it is tested below.
    throw std::runtime_error("halfway");
  } catch (const std::runtime_error&) {}
  EXPECT_TRUE(g.is_poisoned());
  auto guard = g.lock();
  EXPECT_TRUE(guard.poisoned());
  // The value is still reachable for callers that ignore the mark.
  EXPECT_EQ(*guard, 1);
}

TEST(Guarded, GuardMadeDuringUnwindingDoesNotPoison) {
  Guarded<int> g(0);
  struct Cleanup {
    Guarded<int>& g;
    ~Cleanup() { *g.lock() = 5; }  // locks and unlocks while an exception is in flight
  };
  try {
    // The exception is already in flight when the destructor takes its guard, so it does not count
    // as a failure of that holder.
    Cleanup c{g};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {}
  EXPECT_FALSE(g.is_poisoned());
  EXPECT_EQ(*g.lock(), 5);
}

TEST(Guarded, ExceptionCaughtInsideTheHolderDoesNotPoison) {
  Guarded<int> g(0);
  {
    auto guard = g.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
      *guard = 2;
    }
  }
  EXPECT_FALSE(g.is_poisoned());
  g.clear_poison();
  EXPECT_FALSE(g.lock().poisoned());
}

TEST(Guarded, PoisonFromAnotherThreadIsSeen) {
  Guarded<int> g(0);
  // The exception must be caught inside the thread, since one that leaves a thread's function ends
  // the program.
  std::thread t([&] {
    try {
      auto guard = g.lock();
      throw 1;
    } catch (int) {}
  });
  t.join();
  EXPECT_TRUE(g.lock().poisoned());
}

TEST(Guarded, SerialisesWritersAndWorksWithConditionVariables) {
  Guarded<int> g(0);
  std::condition_variable cv;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) ++*g.lock();
      cv.notify_all();
    });
  {
    auto guard = g.lock();
    // Waiting releases the lock so that the writers can go on, and the predicate runs with the
    // lock held again. Each writer notifies after its last increment, so the one that brings the
    // sum to 4 * 10000 = 40000 is followed by a wake-up.
    cv.wait(guard.native(), [&] { return *guard == 40000; });
    EXPECT_EQ(*guard, 40000);
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace quav
