/*
 * Checks that a Reply hands its sink exactly one answer, whichever way it ends. Captured collects
 * the answers in order, so a test can count them after the Reply has been resolved, rejected,
 * moved or destroyed.
 */
#include "shell/reply.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quav::shell {
namespace {

struct Captured {
  std::vector<Answer> answers;
  // The sink points back at this object, so a Captured must outlive the replies made from it and
  // stay in place.
  Reply::Sink sink() {
    return [this](Answer a) { answers.push_back(std::move(a)); };
  }
};

TEST(Reply, FirstAnswerWinsAndLaterOnesAreIgnored) {
  Captured c;
  {
    Reply r(c.sink());
    EXPECT_FALSE(r.answered());
    r.resolve({{"a", 1}});
    EXPECT_TRUE(r.answered());
    r.reject("too late");
    r.resolve_bytes({1, 2});
  }
  ASSERT_EQ(c.answers.size(), 1u);
  EXPECT_EQ(c.answers[0].kind, Answer::Kind::Json);
  EXPECT_EQ(c.answers[0].json.dump(), R"({"a":1})");
}

TEST(Reply, EachKindOfAnswerArrivesAsGiven) {
  Captured c;
  // Each temporary is destroyed at the end of its statement. The count of three shows that
  // destroying an answered Reply adds nothing.
  Reply(c.sink()).resolve(nullptr);
  Reply(c.sink()).resolve_bytes({0, 255, 7});
  Reply(c.sink()).reject({{"message", "bad"}, {"missing", true}});
  ASSERT_EQ(c.answers.size(), 3u);
  EXPECT_TRUE(c.answers[0].json.is_null());
  EXPECT_EQ(c.answers[1].kind, Answer::Kind::Bytes);
  EXPECT_EQ(c.answers[1].bytes, (std::vector<std::uint8_t>{0, 255, 7}));
  EXPECT_EQ(c.answers[2].kind, Answer::Kind::Error);
  EXPECT_EQ(c.answers[2].json.dump(), R"({"message":"bad","missing":true})");
}

TEST(Reply, DroppedUnansweredRejectsOnceAndMovedFromDoesNot) {
  Captured c;
  {
    Reply a(c.sink());
    Reply b(std::move(a));  // the moved-from `a` must not answer when destroyed
    Reply d(std::move(b));
  }
  ASSERT_EQ(c.answers.size(), 1u);
  EXPECT_EQ(c.answers[0].kind, Answer::Kind::Error);
  EXPECT_EQ(c.answers[0].json, Reply::kDropped);
}

TEST(Reply, MoveAssignmentOverAnUnansweredReplyRejectsIt) {
  Captured first, second;
  Reply a(first.sink());
  Reply b(second.sink());
  // The old target of a is rejected during the assignment itself; from then on a answers for the
  // second sink.
  a = std::move(b);
  ASSERT_EQ(first.answers.size(), 1u);
  EXPECT_EQ(first.answers[0].json, Reply::kDropped);
  a.resolve(42);
  ASSERT_EQ(second.answers.size(), 1u);
  EXPECT_EQ(second.answers[0].json, 42);
}

TEST(Reply, RacingAnswersFromManyThreadsDeliverExactlyOne) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> delivered{0};
    auto reply = std::make_shared<Reply>([&](Answer) { delivered.fetch_add(1); });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([reply, i] {
        if (i % 2)
          reply->resolve(i);
        else
          reply->reject("no");
      });
    for (auto& t : threads) t.join();
    // Destroys the Reply before the check, so a surplus rejection on destruction would be counted
    // too.
    reply.reset();
    EXPECT_EQ(delivered.load(), 1);
  }
}

}  // namespace
}  // namespace quav::shell
