/*
 * Checks random version 4 ids, time-ordered version 7 ids and the source of random bytes. Ids are
 * compared as strings: their lower-case hex has a fixed width, so string order equals numeric
 * order.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quav {
namespace {

// Reads the time back from the first 12 hex digits, stepping over the hyphen at index 8:
// 0190f3a2-b4c5 gives 0x0190f3a2b4c5.
std::uint64_t v7_millis(const std::string& id) {
  std::string hex = id.substr(0, 8) + id.substr(9, 4);
  return std::stoull(hex, nullptr, 16);
}

TEST(Uuid, V4HasVersionVariantAndForm) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, V7HasVersionVariantAndTime) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  UuidV7Generator gen;
  auto id = gen.next(0x0190F3A2B4C5ull);
  EXPECT_TRUE(std::regex_match(id, form)) << id;
  EXPECT_EQ(id.substr(0, 13), "0190f3a2-b4c5");
  EXPECT_TRUE(std::regex_match(uuid_v7(), form));
}

TEST(Uuid, V7StaysOrderedWithinOneMillisecondAndWhenTheClockStepsBack) {
  UuidV7Generator gen;
  std::vector<std::uint64_t> clock;
  for (int i = 0; i < 5000; ++i) clock.push_back(1000);  // a burst in one millisecond
  clock.push_back(999);                                  // the clock steps back
  clock.push_back(500);
  clock.push_back(1001);
  clock.push_back(2000);
  std::string last;
  for (auto ms : clock) {
    auto id = gen.next(ms);
    EXPECT_LT(last, id) << "at " << ms;
    last = id;
  }
  // Once the clock has passed the burst and the step back, ids carry the real time again.
  EXPECT_EQ(v7_millis(last), 2000u);
}

TEST(Uuid, V7IsOrderedAcrossThreads) {
  std::vector<std::vector<std::string>> per(4);
  std::vector<std::thread> threads;
  // Each thread fills only its own vector, and the outer one is not resized while they run, so the
  // references stay valid.
  for (auto& out : per)
    threads.emplace_back([&out] {
      for (int i = 0; i < 2000; ++i) out.push_back(uuid_v7());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (auto& out : per) {
    // Order is required only within one thread; the set then shows that all 4 * 2000 ids differ.
    for (std::size_t i = 1; i < out.size(); ++i) EXPECT_LT(out[i - 1], out[i]);
    all.insert(out.begin(), out.end());
  }
  EXPECT_EQ(all.size(), 8000u);
}

TEST(RandomBytes, FillsLargeBuffers) {
  std::vector<unsigned char> a(1 << 20, 0), b(1 << 20, 0);
  random_bytes(a.data(), a.size());
  random_bytes(b.data(), b.size());
  EXPECT_NE(a, b);
  // A null pointer is accepted with a length of zero.
  random_bytes(nullptr, 0);
}

}  // namespace
}  // namespace quav
