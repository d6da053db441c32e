/*
 * Takes usage events from a channel on one thread and appends them as lines to an open file, which
 * is renamed ("rolled") when it holds enough events or its first event is old enough. Rolling
 * gives the file a name made from a time, its event count and a tag, and the sender is then
 * started if there is one. run_usage_queue ties this together: start deals with what an earlier
 * run left, run loops until the channel closes or a flush arrives, and the channel then takes no
 * more messages.
 */
#include "usage/queue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fs.hpp"
#include "base/utf8.hpp"

namespace quav::usage {

// False means that the receiver has gone and the message was dropped.
bool QueueChannel::send(QueueMessage message) {
  {
    std::lock_guard lock(mu_);
    if (receiver_closed_) return false;
    messages_.push_back(std::move(message));
  }
  cv_.notify_one();
  return true;
}

// Without a limit it waits until there is a message or the senders close. Messages still queued
// are handed out before Closed is reported, and out is left alone on Timeout and Closed.
QueueChannel::Received QueueChannel::receive(std::optional<std::chrono::steady_clock::duration> limit,
                                             QueueMessage& out) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return !messages_.empty() || senders_closed_; };
  if (limit) {
    if (!cv_.wait_for(lock, *limit, ready)) return Received::Timeout;
  } else {
    cv_.wait(lock, ready);
  }
  if (messages_.empty()) return Received::Closed;
  out = std::move(messages_.front());
  messages_.pop_front();
  return Received::Message;
}

void QueueChannel::close_senders() {
  {
    std::lock_guard lock(mu_);
    senders_closed_ = true;
  }
  cv_.notify_all();
}

void QueueChannel::close_receiver() {
  std::lock_guard lock(mu_);
  receiver_closed_ = true;
  messages_.clear();
}

namespace {

constexpr const char* kTarget = "quavelin_lib::usage::queue";
constexpr std::size_t kMaxOpenFileBytes = 256u << 20;

class Queue {
 public:
  explicit Queue(QueueConfig config) : c_(std::move(config)) {}
  ~Queue() { close_file(); }

  void start() {
    // With statistics off, the events still waiting from earlier are deleted and not sent.
    if (c_.snapshot().usage_statistics) {
      std::uint64_t now = c_.clock();
      std::string tag = random_file_tag();
      roll_left_over(now, tag);
      if (c_.start_sender) c_.start_sender();
    } else {
      remove_waiting();
    }
  }

  void run() {
    for (;;) {
      std::optional<std::chrono::steady_clock::duration> limit;
      // Without a first event there is nothing to roll, so the wait has no limit. With roll_after
      // at 60 s and a first event 45 s old, it waits at most 15 s.
      if (first_) {
        auto elapsed = std::chrono::steady_clock::now() - first_->instant;
        limit = count_ >= kRollAtEvents
                    ? std::chrono::steady_clock::duration::zero()
                    : std::max(std::chrono::steady_clock::duration::zero(), c_.roll_after - elapsed);
      }
      QueueMessage message;
      auto got = c_.channel->receive(limit, message);
      if (got == QueueChannel::Received::Closed) {
        roll(random_file_tag());
        close_file();
        return;
      }
      if (got == QueueChannel::Received::Message) {
        if (auto* event = std::get_if<Recorded>(&message)) {
          write(*event);
        } else if (std::holds_alternative<ClearWaiting>(message)) {
          // The file is closed and the counters reset before the folder goes, so the next event
          // creates both anew and counts from one.
          close_file();
          first_.reset();
          count_ = 0;
          remove_waiting();
        } else {
          // Rolls before replying, so whoever waits for the reply finds the rolling already done.
          // A flush also ends the loop.
          roll(random_file_tag());
          auto& flush = std::get<FlushQueue>(message);
          if (flush.reply) flush.reply->set_value();
          close_file();
          return;
        }
      }
      // Reached after a time-out as well as after a message, so a quiet channel does not hold up
      // an old file.
      if (first_ && (count_ >= kRollAtEvents || std::chrono::steady_clock::now() - first_->instant >= c_.roll_after))
        if (roll(random_file_tag()) && c_.start_sender) c_.start_sender();
    }
  }

 private:
  // Wall-clock time for the file name, and steady time for the age, which a change of the system
  // clock does not disturb.
  struct First {
    std::uint64_t ms;
    std::chrono::steady_clock::time_point instant;
  };

  std::filesystem::path open_path() const { return c_.folder / kOpenFileName; }

  void warn(std::string text) { log_to(c_.log, LogLevel::Warn, kTarget, text); }

  void remove_waiting() {
    if (auto failure = remove_folder(c_.folder)) warn("the waiting usage events could not be removed: " + *failure);
  }

  void roll_left_over(std::uint64_t now, const std::string& tag) {
    auto bytes = read_file(open_path(), kMaxOpenFileBytes);
    if (!bytes.ok()) return;
    std::string text = to_valid_utf8(*bytes);
    std::uint64_t lines = 0;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) ++lines;
    // A last line without a line feed counts too: "a\nb" is two lines.
    if (start < text.size()) ++lines;
    std::error_code ec;
    if (lines == 0) {
      std::filesystem::remove(open_path(), ec);
      return;
    }
    std::uint64_t ms = now;
    struct stat st {};
    // The time of the first event is not known here, so the file's last change stands in for it,
    // or now if that cannot be read.
    if (::stat(open_path().c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0) ms = unix_ms_from_timespec(st.st_mtim);
    std::filesystem::rename(open_path(), c_.folder / rolled_file_name(ms, lines, tag), ec);
  }

  // Returns true only if a file was renamed, so run does not start the sender for nothing.
  bool roll(const std::string& tag) {
    close_file();
    if (!first_) return false;
    std::uint64_t ms = first_->ms, count = count_;
    first_.reset();
    count_ = 0;
    std::error_code ec;
    std::filesystem::rename(open_path(), c_.folder / rolled_file_name(ms, count, tag), ec);
    return !ec;
  }

  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void fail_event(const char* what) {
    close_file();
    warn(std::string("a usage event could not be kept: ") + what);
  }

  void write(const Recorded& event) {
    // Asked for each event, so switching statistics off takes effect without a restart.
    if (!c_.snapshot().usage_statistics) return;
    std::uint64_t ms = c_.clock();
    auto instant = std::chrono::steady_clock::now();
    std::string line = recorded_line(event) + "\n";
    if (fd_ < 0) {
      std::error_code ec;
      std::filesystem::create_directories(c_.folder, ec);
      if (ec) return warn("a usage event could not be kept: " + ec.message());
      // Opened for reading too, because the last byte is read back below.
      fd_ = ::open(open_path().c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd_ < 0) return warn(std::string("a usage event could not be kept: ") + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail_event(std::strerror(errno));
    if (st.st_size > 0) {
      char last = 0;
      if (::pread(fd_, &last, 1, st.st_size - 1) != 1) return fail_event(std::strerror(errno));
      // A line torn by an earlier crash keeps its own line; the new record is not glued onto it.
      if (last != '\n') line.insert(line.begin(), '\n');
    }
    std::size_t done = 0;
    // A write may take only part of the line, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    while (done < line.size()) {
      ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail_event(n < 0 ? std::strerror(errno) : "nothing was written");
      done += static_cast<std::size_t>(n);
    }
    // Set only after the whole line is written, so a failed event neither counts nor starts the
    // clock.
    if (!first_) first_ = First{ms, instant};
    ++count_;
  }

  QueueConfig c_;
  int fd_ = -1;
  std::optional<First> first_;
  std::uint64_t count_ = 0;
};

}  // namespace

void run_usage_queue(QueueConfig config) {
  // Kept before config is moved away. The inner block destroys the queue, and with it closes its
  // file, before the channel is closed.
  auto channel = config.channel;
  {
    Queue queue(std::move(config));
    queue.start();
    queue.run();
  }
  channel->close_receiver();
}

}  // namespace quav::usage
