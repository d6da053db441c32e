#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "base/test_support/temp_dir.hpp"
#include "shell/gtk/single_instance.hpp"

namespace quav::shell {
namespace {

using namespace std::chrono_literals;

int connect_to(const std::filesystem::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> got;
  SingleInstance::Handler handler() {
    return [this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(m);
      got.emplace_back(std::move(args), std::move(cwd));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() >= n; });
  }
};

// A start after an update waits for the run before it to let go, never handing its arguments to it.
TEST(SingleInstance, AStartAfterAnUpdateWaitsForTheLockInsteadOfHandingOver) {
  auto dir = test_support::unused_temp_path("instance-test");
  Received received;
  auto first = SingleInstance::claim(dir, {"quavelin"}, "/home/u", received.handler());
  ASSERT_TRUE(first.ok() && *first);
  auto ending = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(300ms);
    first->reset();
  });
  auto next =
      SingleInstance::claim(dir, {"quavelin", "song.gp5"}, "/home/u", Received().handler(), kHandOverDeadline, 5s);
  ending.get();
  ASSERT_TRUE(next.ok()) << next.error().text;
  EXPECT_TRUE(*next);
  EXPECT_TRUE(received.got.empty());

  // Still held once the wait is over: this start ends, and the holder heard nothing either.
  Received other;
  auto late = SingleInstance::claim(dir, {"quavelin", "x.gp5"}, "/home/u", other.handler(), kHandOverDeadline, 200ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind, ClaimError::Kind::OtherInstance);
  EXPECT_EQ(late.error().text, "the run before the update did not end");
}

// A one-shot command holds the lock alone: never beside an instance, and a start meanwhile gets
// the lock once it ends rather than handing over to a socket nobody listens on.
TEST(SingleInstance, TheLockAloneRunsBesideNoInstance) {
  auto dir = test_support::unused_temp_path("instance-test");
  Received received;
  auto primary = SingleInstance::claim(dir, {"quavelin"}, "/home/u", received.handler());
  ASSERT_TRUE(primary.ok() && *primary);
  auto beside = SingleInstance::claim_alone(dir);
  ASSERT_FALSE(beside.ok());
  EXPECT_EQ(beside.error().kind, ClaimError::Kind::OtherInstance);
  primary->reset();

  auto alone = SingleInstance::claim_alone(dir);
  ASSERT_TRUE(alone.ok()) << alone.error().text;
  auto twice = SingleInstance::claim_alone(dir);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().kind, ClaimError::Kind::OtherInstance);
  auto ending = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(300ms);
    alone->reset();
  });
  auto start = SingleInstance::claim(dir, {"quavelin", "song.gp5"}, "/home/u", received.handler());
  ending.get();
  ASSERT_TRUE(start.ok()) << start.error().text;
  ASSERT_TRUE(*start);  // the primary, with its own arguments
  EXPECT_TRUE(received.got.empty());
  // ... and it listens as any primary does.
  auto second = SingleInstance::claim(dir, {"quavelin", "b.gp5"}, "/t", nullptr);
  ASSERT_TRUE(second.ok()) << second.error().text;
  EXPECT_FALSE(*second);
  ASSERT_TRUE(received.wait_for(1));

  // A holder that outlasts the deadline is reported as before.
  start->reset();
  auto holder = SingleInstance::claim_alone(dir);
  ASSERT_TRUE(holder.ok());
  auto refused = SingleInstance::claim(dir, {"quavelin"}, "/", nullptr, 200ms);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ClaimError::Kind::OtherInstance);
  holder->reset();
  std::filesystem::remove_all(dir);
}

TEST(SingleInstance, SecondStartHandsOverAndEnds) {
  auto dir = test_support::unused_temp_path("instance-test");
  Received received;
  auto first = SingleInstance::claim(dir, {"quavelin"}, "/home/u", received.handler());
  ASSERT_TRUE(first.ok()) << first.error().text;
  ASSERT_TRUE(*first);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto second = SingleInstance::claim(dir, {"quavelin", "a.gp5", "b.txt", "ü.gp"}, "/home/u/Tabs", nullptr);
  ASSERT_TRUE(second.ok()) << second.error().text;
  EXPECT_FALSE(*second);  // handed over
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.got[0].first, (std::vector<std::string>{"quavelin", "a.gp5", "b.txt", "ü.gp"}));
  EXPECT_EQ(received.got[0].second, "/home/u/Tabs");

  // Once the first lets go, the next start is the primary again.
  (*first)->release();
  auto third = SingleInstance::claim(dir, {"quavelin"}, "/", nullptr);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(*third);
  third->reset();
  std::filesystem::remove_all(dir);
}

TEST(SingleInstance, OversizedOrUnreadableHandOversAreDropped) {
  auto dir = test_support::unused_temp_path("instance-test");
  Received received;
  auto first = SingleInstance::claim(dir, {"quavelin"}, "/", received.handler());
  ASSERT_TRUE(first.ok() && *first);

  auto raw_send = [&](const std::string& data) {
    int fd = connect_to((*first)->socket_path());
    ASSERT_GE(fd, 0);
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
  };
  std::string big = R"({"args":["quavelin",")" + std::string(kHandOverCap, 'x') + R"(.gp5"],"cwd":"/"})";
  raw_send(big);
  raw_send("not json");
  raw_send(R"({"args":[1],"cwd":"/"})");
  // Well formed, but its sender left without waiting for the answer, so nobody was told it is taken.
  raw_send(hand_over_message({"quavelin", "gone.gp5"}, "/t"));
  auto ok = SingleInstance::claim(dir, {"quavelin", "ok.gp5"}, "/t", nullptr);
  ASSERT_TRUE(ok.ok()) << ok.error().text;
  EXPECT_FALSE(*ok);
  ASSERT_TRUE(received.wait_for(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(received.m);
  ASSERT_EQ(received.got.size(), 1u);
  EXPECT_EQ(received.got[0].first.at(1), "ok.gp5");
  first->reset();
  std::filesystem::remove_all(dir);
}

TEST(SingleInstance, RefusesAFolderOpenToOthers) {
  auto dir = test_support::unused_temp_path("instance-test");
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  ::chmod(dir.c_str(), 0777);
  auto first = SingleInstance::claim(dir, {"q"}, "/", nullptr);
  ASSERT_TRUE(first.ok());  // tightened to 0700 since the folder is ours
  struct stat st {};
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  first->reset();
  std::filesystem::remove_all(dir);
}

// A caller that trickles one byte at a time (or a stuck one) must neither hold up the next
// hand-over nor stay connected past the deadline.
TEST(SingleInstance, ASlowCallerHoldsUpNoOneAndIsDroppedAtItsDeadline) {
  auto dir = test_support::unused_temp_path("instance-test");
  Received received;
  auto first = SingleInstance::claim(dir, {"quavelin"}, "/", received.handler(), 600ms);
  ASSERT_TRUE(first.ok() && *first);

  int slow = connect_to((*first)->socket_path());
  ASSERT_GE(slow, 0);
  std::atomic<bool> slow_dropped{false};
  std::thread trickle([&] {
    const std::string message = hand_over_message({"quavelin", "slow.gp5"}, "/");
    for (std::size_t i = 0; i < message.size(); ++i) {
      if (::send(slow, &message[i], 1, MSG_NOSIGNAL) != 1) {
        slow_dropped = true;
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    ::close(slow);
  });
  std::this_thread::sleep_for(50ms);
  const auto started = std::chrono::steady_clock::now();
  auto second = SingleInstance::claim(dir, {"quavelin", "quick.gp5"}, "/t", nullptr, 600ms);
  ASSERT_TRUE(second.ok()) << second.error().text;
  EXPECT_FALSE(*second);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_EQ(received.got[0].first.at(1), "quick.gp5");
  trickle.join();
  EXPECT_TRUE(slow_dropped);
  std::lock_guard lock(received.m);
  EXPECT_EQ(received.got.size(), 1u);  // the trickled message never counted
  first->reset();
  std::filesystem::remove_all(dir);
}

// The running instance reads late (its listener is busy here; a stopped process behaves alike):
// a second start that gave up and ended with a failure must not have its files opened afterwards,
// and the hand-overs before and after it still arrive.
TEST(SingleInstance, AHandOverGivenUpAtTheDeadlineIsNotTakenWhenTheInstanceWakes) {
  auto dir = test_support::unused_temp_path("instance-test");
  std::mutex m;
  std::condition_variable cv;
  bool busy = false, resume = false;
  std::vector<std::string> opened;
  auto first = SingleInstance::claim(dir, {"quavelin"}, "/", [&](std::vector<std::string> args, std::string) {
    std::unique_lock lock(m);
    opened.push_back(args.at(1));
    if (opened.size() == 1) {
      busy = true;
      cv.notify_all();
      cv.wait(lock, [&] { return resume; });
    }
    cv.notify_all();
  });
  ASSERT_TRUE(first.ok() && *first);

  auto early = std::async(std::launch::async, [&] {
    return SingleInstance::claim(dir, {"q", "early.gp5"}, "/", nullptr);
  });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return busy; }));
  }
  auto late = SingleInstance::claim(dir, {"q", "late.gp5"}, "/", nullptr, 300ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind, ClaimError::Kind::OtherInstance);
  EXPECT_NE(late.error().text.find("did not take the hand-over within 300 ms"), std::string::npos) << late.error().text;
  {
    std::lock_guard lock(m);
    resume = true;
  }
  cv.notify_all();
  auto taken = early.get();
  ASSERT_TRUE(taken.ok()) << taken.error().text;
  EXPECT_FALSE(*taken);

  // Hand-overs are settled in the order they connect, so once this one is in the late one is
  // settled too.
  auto after = SingleInstance::claim(dir, {"q", "after.gp5"}, "/", nullptr);
  ASSERT_TRUE(after.ok()) << after.error().text;
  EXPECT_FALSE(*after);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return opened.size() >= 2 && opened.back() == "after.gp5"; }));
    EXPECT_EQ(opened, (std::vector<std::string>{"early.gp5", "after.gp5"}));
  }
  first->reset();
  std::filesystem::remove_all(dir);
}

// A running instance that is stopped (or hung) holds the lock and its socket takes connections,
// but nothing reads them: the second start must give up at its deadline and say so.
TEST(SingleInstance, ARunningInstanceThatDoesNotAnswerIsReportedAtTheDeadline) {
  auto dir = test_support::unused_temp_path("instance-test");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  int lock = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir / "instance.sock").c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);

  // A message larger than the socket's buffer, so that sending blocks too.
  std::vector<std::string> args{"quavelin"};
  for (int i = 0; i < 3000; ++i) args.push_back("/tabs/" + std::string(200, 'a') + std::to_string(i) + ".gp5");
  auto done = std::make_shared<std::promise<Result<std::unique_ptr<SingleInstance>, ClaimError>>>();
  auto future = done->get_future();
  std::thread([done, dir, args] { done->set_value(SingleInstance::claim(dir, args, "/", nullptr, 500ms)); }).detach();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready) << "the second start waits for good";
  auto second = future.get();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, ClaimError::Kind::OtherInstance);
  EXPECT_NE(second.error().text.find("did not take the hand-over within 500 ms"), std::string::npos)
      << second.error().text;
  ::close(listener);
  ::close(lock);
  std::filesystem::remove_all(dir);
}

// More files than one message carries: the first ones go over, in order, and the running
// instance is still the only one.
TEST(SingleInstance, AHandOverPastTheCapKeepsTheFirstPathsThatFit) {
  std::vector<std::string> args{"quavelin"};
  for (int i = 0; i < 7000; ++i)
    args.push_back("/home/u/Tabs/" + std::string(160, 'x') + "-" + std::to_string(i) + ".gp5");
  std::size_t cut = 0;
  std::string message = hand_over_message(args, "/home/u", kHandOverCap, &cut);
  ASSERT_FALSE(message.empty());
  EXPECT_LE(message.size(), kHandOverCap);
  EXPECT_GT(message.size(), kHandOverCap - 200);  // as many as fit
  HandOver h;
  ASSERT_TRUE(parse_hand_over(message, h));
  EXPECT_EQ(h.cut, cut);
  ASSERT_GT(cut, 0u);
  EXPECT_EQ(h.args.size() + cut, args.size());
  EXPECT_TRUE(std::equal(h.args.begin(), h.args.end(), args.begin()));
  EXPECT_EQ(h.cwd, "/home/u");
  std::size_t none = 9;
  EXPECT_EQ(hand_over_message({"q", "a.gp5"}, "/", kHandOverCap, &none), R"({"args":["q","a.gp5"],"cwd":"/"})");
  EXPECT_EQ(none, 0u);

  auto dir = test_support::unused_temp_path("instance-test");
  Received received;
  auto first = SingleInstance::claim(dir, {"quavelin"}, "/", received.handler());
  ASSERT_TRUE(first.ok() && *first);
  auto second = SingleInstance::claim(dir, args, "/home/u", nullptr);
  ASSERT_TRUE(second.ok()) << second.error().text;
  EXPECT_FALSE(*second);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.got[0].first.size(), args.size() - cut);
  EXPECT_EQ(received.got[0].first.back(), args[args.size() - cut - 1]);
  first->reset();
  std::filesystem::remove_all(dir);
}

// A profile deep in the file system puts the socket past sockaddr_un's 108 bytes.
TEST(SingleInstance, WorksInAFolderWhosePathIsTooLongForASocketAddress) {
  auto base = test_support::unused_temp_path("instance-test");
  auto dir = base / std::string(100, 'p') / "run" / "com.morlend.quavelin.desktop";
  ASSERT_GT((dir / "instance.sock").native().size(), sizeof(sockaddr_un::sun_path));
  Received received;
  auto first = SingleInstance::claim(dir, {"quavelin"}, "/", received.handler());
  ASSERT_TRUE(first.ok()) << first.error().text;
  ASSERT_TRUE(*first);
  auto second = SingleInstance::claim(dir, {"quavelin", "deep.gp5"}, "/", nullptr);
  ASSERT_TRUE(second.ok()) << second.error().text;
  EXPECT_FALSE(*second);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.got[0].first.at(1), "deep.gp5");
  first->reset();
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace quav::shell
