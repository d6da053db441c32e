/*
 * Runs the usage queue on a real thread over a temporary folder and judges it by the files it
 * leaves and the senders it starts. start() launches the thread on the current channel; flush()
 * sends the closing message, waits for the reply and joins. A flushed channel takes no more
 * messages, so a test that goes on must make a new one before the next start(). The consent flag
 * and the sender count are atomic because the queue's callbacks use them on its thread while the
 * test does so on its own.
 */
#include "usage/queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/fs.hpp"
#include "base/test_support/temp_dir.hpp"

namespace quav::usage {
namespace {

using namespace std::chrono_literals;

Recorded event(int i) {
  Recorded r;
  r.uuid = "id-" + std::to_string(i);
  r.at = "t";
  r.name = "played";
  r.run = "run";
  r.version = "1.0.0";
  r.os = "Linux";
  r.macos = "12";
  return r;
}

// Sorted because a directory is listed in no fixed order. A missing folder sets `ec` and gives an
// empty list, not an exception.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Counts line ends, so a torn last line does not count. A missing file gives 0, which lets a test
// poll before the queue has created it.
std::size_t lines_of(const std::filesystem::path& p) {
  auto text = read_file(p, 1 << 24);
  return text.ok() ? static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) : 0;
}

// Polls until `done` holds; the limit is only a guard against a hang, far above any wait of a
// passing run, even under the sanitizers on a loaded machine.
template <class F>
bool eventually(F done) {
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class QueueTest : public ::testing::Test {
 protected:
  // The clock stands at 1000, so each rolled name begins with 0000000001000. The long default wait
  // keeps the timed roll out of tests that do not ask for it.
  void start(std::chrono::milliseconds roll_after = 30000ms) {
    QueueConfig c;
    c.channel = channel;
    c.snapshot = [this] { return Consent{"0123456789abcdef0123456789abcdef", allowed.load()}; };
    c.clock = [] { return std::uint64_t{1000}; };
    c.folder = folder;
    c.start_sender = [this] { ++sender_runs; };
    c.roll_after = roll_after;
    thread = std::thread(run_usage_queue, std::move(c));
  }
  // The promise is shared, so it lives until both threads are done with it. A failed ASSERT leaves
  // only this function and not the test, and the thread is then joined by TearDown().
  void flush() {
    auto reply = std::make_shared<std::promise<void>>();
    auto done = reply->get_future();
    ASSERT_TRUE(channel->send(FlushQueue{reply}));
    ASSERT_EQ(done.wait_for(120s), std::future_status::ready);
    thread.join();
  }
  // Covers tests that end without a flush. Closing the senders lets the queue finish, and the join
  // must come before the members are destroyed, because the callbacks reach them through `this`.
  void TearDown() override {
    if (thread.joinable()) {
      channel->close_senders();
      thread.join();
    }
  }

  test_support::TempDir dir;
  std::filesystem::path folder = dir / "usage-waiting";
  std::shared_ptr<QueueChannel> channel = std::make_shared<QueueChannel>();
  std::atomic<bool> allowed{true};
  std::atomic<int> sender_runs{0};
  std::thread thread;
};

TEST_F(QueueTest, RollsAtFiftyEventsAndStartsASender) {
  start();
  for (int i = 0; i < 51; ++i) channel->send(event(i));
  flush();
  // The first 19 characters of a name are 13 digits of time, a hyphen, 4 digits of count and a
  // hyphen; the tag behind them is not compared.
  auto names = names_in(folder);
  ASSERT_EQ(names.size(), 2u);
  // Both carry the clock's time; the 51st was rolled by the flush.
  std::vector<std::string> heads{names[0].substr(0, 19), names[1].substr(0, 19)};
  std::sort(heads.begin(), heads.end());
  EXPECT_EQ(heads, (std::vector<std::string>{"0000000001000-0001-", "0000000001000-0050-"}));
  EXPECT_EQ(sender_runs, 2);  // at start and after the 50th, none for the flush
  EXPECT_FALSE(channel->send(event(99)));
}

TEST_F(QueueTest, RollsTheFirstEventAfterTheWait) {
  start(150ms);
  channel->send(event(1));
  // The second sender start follows the timed roll, so once it is counted the rolled file must
  // already be there. No flush is sent, which leaves the wait as the only cause.
  ASSERT_TRUE(eventually([&] { return sender_runs >= 2; }));
  EXPECT_EQ(sender_runs, 2);
  auto names = names_in(folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].substr(0, 19), "0000000001000-0001-");
}

TEST_F(QueueTest, ATornLineLeftByACrashIsRolledAtStartAndKeepsItsOwnLine) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "open.jsonl") << "a\nb\n{\"uuid\":\"tor";
  start();
  channel->send(event(1));
  flush();
  auto names = names_in(folder);
  ASSERT_EQ(names.size(), 2u);
  // Two whole lines and the torn one make a count of 3, which tells the left-over file from the
  // one holding the new event.
  auto left_over =
      std::find_if(names.begin(), names.end(), [](auto& n) { return n.find("-0003-") != std::string::npos; });
  ASSERT_NE(left_over, names.end());
  EXPECT_NE(*left_over, "open.jsonl");

  // A torn end inside the open file gets its own line ended before the next record.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  channel = std::make_shared<QueueChannel>();
  allowed = true;
  start();
  channel->send(event(1));
  // The first record's whole line is in before the torn end is added behind it.
  ASSERT_TRUE(eventually([&] { return lines_of(folder / "open.jsonl") >= 1; }));
  { std::ofstream(folder / "open.jsonl", std::ios::app) << "{\"torn"; }
  channel->send(event(2));
  flush();
  auto rolled = names_in(folder);
  ASSERT_EQ(rolled.size(), 1u);
  auto text = *read_file(folder / rolled[0], 1 << 20);
  EXPECT_NE(text.find("\n{\"torn\n{\"uuid\":\"id-2\""), std::string::npos) << text;
}

TEST_F(QueueTest, WithoutConsentEventsAreDroppedAndTheFolderEmptied) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "0000000000001-0001-00000000.jsonl") << "x\n";
  allowed = false;
  start();
  channel->send(event(1));
  flush();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(sender_runs, 0);
}

// Messages are handled in the order sent: the event opens the file, the clear removes the folder,
// and the flush then has nothing to roll and does not bring the folder back.
TEST_F(QueueTest, ClearForgetsTheOpenFileAndAFlushWithoutEventsRollsNothing) {
  start();
  channel->send(event(1));
  channel->send(ClearWaiting{});
  flush();
  EXPECT_FALSE(std::filesystem::exists(folder));

  channel = std::make_shared<QueueChannel>();
  start();
  flush();
  EXPECT_TRUE(names_in(folder).empty());
}

TEST_F(QueueTest, ConsentWithdrawnBetweenEventsLeavesTheFileAlone) {
  start();
  channel->send(event(1));
  // Without this wait the withdrawal could overtake the first event, which would then be dropped
  // too. Here only the second is dropped, and the flush still rolls the file with its one line.
  ASSERT_TRUE(eventually([&] { return lines_of(folder / "open.jsonl") >= 1; }));
  allowed = false;
  channel->send(event(2));
  flush();
  auto names = names_in(folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(lines_of(folder / names[0]), 1u);
}

}  // namespace
}  // namespace quav::usage
