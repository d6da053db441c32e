/*
 * Checks a registry that holds at most one shared object for each type. Objects go in through
 * manage, which tells whether it took them, and get returns null for a type that is absent.
 */
#include "shell/state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quav::shell {
namespace {

struct Usage {
  int starts = 0;
};
struct Sharing {
  std::string answer;
};
struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {};

TEST(StateRegistry, LooksUpOneObjectPerTypeAndNothingForAbsentOnes) {
  StateRegistry states;
  EXPECT_EQ(states.get<Usage>(), nullptr);
  auto usage = std::make_shared<Usage>();
  EXPECT_TRUE(states.manage(usage));
  EXPECT_EQ(states.get<Usage>(), usage);
  EXPECT_EQ(states.get<Sharing>(), nullptr);
  EXPECT_FALSE(states.has<Sharing>());

  // a second object of the same type does not replace the first one handlers already hold
  EXPECT_FALSE(states.manage(std::make_shared<Usage>()));
  EXPECT_EQ(states.get<Usage>(), usage);
  // A null pointer is refused, so the type still counts as absent.
  EXPECT_FALSE(states.manage(std::shared_ptr<Sharing>()));
  EXPECT_EQ(states.get<Sharing>(), nullptr);
}

// An object is found only under the type it was registered with; a lookup by its base class gives
// null.
TEST(StateRegistry, TypesAreMatchedExactlyNotByBase) {
  StateRegistry states;
  states.manage(std::make_shared<Derived>());
  EXPECT_EQ(states.get<Base>(), nullptr);
  EXPECT_NE(states.get<Derived>(), nullptr);
}

// Readers may run before or after the registration. Both outcomes are allowed, but an object that
// is found must be complete.
TEST(StateRegistry, LookupsRaceWithRegistrationSafely) {
  StateRegistry states;
  std::thread writer([&] { states.manage(std::make_shared<Sharing>(Sharing{"yes"})); });
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) {
        if (auto s = states.get<Sharing>()) {
          ASSERT_EQ(s->answer, "yes");
        }
      }
    });
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(states.get<Sharing>()->answer, "yes");
}

}  // namespace
}  // namespace quav::shell
