#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>

#include "shell/log.hpp"

namespace quav::shell {

namespace {
constexpr const char* kLogTarget = "quavelin_lib::single_instance";
constexpr std::size_t kMaxPending = 16;  // hand-overs read at once; more wait in the backlog

using Clock = std::chrono::steady_clock;

std::string errno_text() { return std::strerror(errno); }

// The folder must be ours and closed to everyone else.
Status private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return err("cannot create " + folder.string() + ": " + errno_text());
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return err("cannot read " + folder.string() + ": " + errno_text());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return err(folder.string() + " is not a folder of this user");
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return err("cannot protect " + folder.string());
  return {};
}

// A socket path too long for sockaddr_un (a deep profile folder) is reached through the folder's
// descriptor instead.
bool fill_address(sockaddr_un& addr, const std::filesystem::path& path, int folder_fd) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string p = path.native();
  if (p.size() >= sizeof addr.sun_path)
    p = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + path.filename().native();
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on fd until the deadline; false when it passed first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

enum class Sent { Taken, Silent, Refused };

// The running instance's one-byte answer once it holds the whole message and will act on it.
constexpr char kTaken = '\x06';

// One attempt at the hand-over on a connected non-blocking socket: send all, close our sending
// side, wait for the answer. Giving up at the deadline first shuts our reading side: from then on
// the running instance cannot send its answer, so it drops the message instead of opening files
// after this start has reported that it did not; an answer already in still counts.
Sent send_hand_over(int fd, std::string_view data, Clock::time_point deadline) {
  const auto give_up = [fd] {
    ::shutdown(fd, SHUT_RD);
    char answer = 0;
    return ::recv(fd, &answer, 1, 0) == 1 && answer == kTaken ? Sent::Taken : Sent::Silent;
  };
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline)) return give_up();
      continue;
    }
    if (n <= 0) return Sent::Refused;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  for (;;) {
    char answer = 0;
    ssize_t n = ::recv(fd, &answer, 1, 0);
    if (n == 1) return answer == kTaken ? Sent::Taken : Sent::Refused;
    if (n == 0) return Sent::Refused;  // closed without taking it
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Sent::Refused;
    if (!wait_for(fd, POLLIN, deadline)) return give_up();
  }
}

struct Pending {
  int fd;
  Clock::time_point deadline;
  std::string message;
};

}  // namespace

std::filesystem::path SingleInstance::default_folder(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') return std::filesystem::path(runtime) / identifier;
  return std::filesystem::temp_directory_path() / (identifier + "-" + std::to_string(::getuid()));
}

Result<std::unique_ptr<SingleInstance>, ClaimError> SingleInstance::claim_alone(const std::filesystem::path& folder) {
  if (auto ok = private_folder(folder); !ok.ok()) return err(ok.error());
  const std::filesystem::path lock_path = folder / "instance.lock";
  auto self = std::unique_ptr<SingleInstance>(new SingleInstance());
  self->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (self->lock_fd_ < 0) return err("cannot open " + lock_path.string() + ": " + errno_text());
  if (::flock(self->lock_fd_, LOCK_EX | LOCK_NB) == 0) return self;
  if (errno != EWOULDBLOCK) return err("cannot lock " + lock_path.string() + ": " + errno_text());
  return Err{ClaimError{ClaimError::Kind::OtherInstance, "another instance runs on this profile"}};
}

Result<std::unique_ptr<SingleInstance>, ClaimError> SingleInstance::claim(
    const std::filesystem::path& folder, const std::vector<std::string>& args, const std::string& cwd,
    Handler on_second_start, std::chrono::milliseconds deadline, std::chrono::milliseconds wait_for_release) {
  if (auto ok = private_folder(folder); !ok.ok()) return err(ok.error());
  std::filesystem::path lock_path = folder / "instance.lock";
  std::filesystem::path socket_path = folder / "instance.sock";

  auto self = std::unique_ptr<SingleInstance>(new SingleInstance());
  self->folder_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (self->folder_fd_ < 0) return err("cannot open " + folder.string() + ": " + errno_text());
  sockaddr_un addr;
  if (!fill_address(addr, socket_path, self->folder_fd_)) return err("the socket path is too long");

  self->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (self->lock_fd_ < 0) return err("cannot open " + lock_path.string() + ": " + errno_text());

  if (wait_for_release.count() > 0) {
    const auto until = Clock::now() + wait_for_release;
    while (::flock(self->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return err("cannot lock " + lock_path.string() + ": " + errno_text());
      if (Clock::now() >= until)
        return Err{ClaimError{ClaimError::Kind::OtherInstance, "the run before the update did not end"}};
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  bool primary = ::flock(self->lock_fd_, LOCK_EX | LOCK_NB) == 0;
  if (!primary) {
    int why = errno;
    if (why != EWOULDBLOCK) return err("cannot lock " + lock_path.string() + ": " + std::strerror(why));
    const auto other = [](std::string text) {
      return Err{ClaimError{ClaimError::Kind::OtherInstance, std::move(text)}};
    };
    std::size_t cut = 0;
    std::string message = hand_over_message(args, cwd, kHandOverCap, &cut);
    if (message.empty()) return other("the running instance cannot be handed this start's arguments");
    // The running instance may still be setting up its socket, so connecting is tried until the
    // deadline; after that it counts as not answering. A holder that ends meanwhile (a one-shot
    // command, which never listens) leaves the lock to this start.
    const auto until = Clock::now() + deadline;
    bool reached = false;
    while (!primary && Clock::now() < until) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) return err("cannot create a socket: " + errno_text());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        reached = true;
        if (cut) {
          const std::string warning = std::to_string(cut) + " of the " + std::to_string(args.size() - 1) +
                                      " files named are left out: one hand-over carries at most 1 MiB";
          log_warn(kLogTarget, warning);
          std::fprintf(stderr, "%s\n", warning.c_str());
        }
        Sent sent = send_hand_over(fd, message, until);
        ::close(fd);
        if (sent == Sent::Taken) return std::unique_ptr<SingleInstance>();
        if (sent == Sent::Refused) return other("the running instance did not take the hand-over");
        break;
      }
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      primary = ::flock(self->lock_fd_, LOCK_EX | LOCK_NB) == 0;
    }
    if (!primary) {
      const auto ms = std::to_string(deadline.count());
      return other(reached ? "the running instance did not take the hand-over within " + ms + " ms"
                           : "the running instance does not answer on " + socket_path.string());
    }
  }

  self->socket_path_ = socket_path;
  self->handler_ = std::move(on_second_start);
  self->deadline_ = deadline;
  ::unlink(socket_path.c_str());  // left by a run that ended without cleaning up; we hold the lock
  self->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (self->listen_fd_ < 0) return err("cannot create a socket: " + errno_text());
  mode_t old = ::umask(0177);
  int bound = ::bind(self->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::listen(self->listen_fd_, 64) != 0)
    return err("cannot listen on " + socket_path.string() + ": " + errno_text());
  if (::pipe2(self->wake_fds_, O_CLOEXEC) != 0) return err("cannot create a pipe: " + errno_text());
  self->thread_ = std::thread([p = self.get()] { p->listen_loop(); });
  return self;
}

// Every hand-over is read side by side with the others, each within its own deadline, so a caller
// that sends slowly or not at all holds up no one.
void SingleInstance::listen_loop() {
  std::list<Pending> pending;
  // The answer goes before the handler, and only a delivered answer lets the handler run: a
  // second start that stopped waiting (its deadline passed while this process was stopped or
  // busy, say) has reported failure, so its files must not open.
  auto finish = [this](Pending& p) {
    HandOver h;
    if (!parse_hand_over(p.message, h)) {
      log_warn(kLogTarget, "dropped an unreadable hand-over");
    } else if (::send(p.fd, &kTaken, 1, MSG_NOSIGNAL) != 1) {
      log_warn(kLogTarget, "dropped a hand-over whose second start had stopped waiting for it");
    } else {
      if (h.cut)
        log_warn(kLogTarget, "a second start named " + std::to_string(h.cut) +
                                 " more files than one hand-over carries; they are left out");
      if (handler_) handler_(std::move(h.args), std::move(h.cwd));
    }
    ::close(p.fd);
  };
  for (;;) {
    std::vector<pollfd> fds{{wake_fds_[0], POLLIN, 0},
                            {listen_fd_, static_cast<short>(pending.size() < kMaxPending ? POLLIN : 0), 0}};
    auto next = Clock::time_point::max();
    for (const auto& p : pending) {
      fds.push_back({p.fd, POLLIN, 0});
      next = std::min(next, p.deadline);
    }
    int n = ::poll(fds.data(), fds.size(), pending.empty() ? -1 : remaining_ms(next));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    std::size_t i = 2;
    for (auto it = pending.begin(); it != pending.end(); ++i) {
      bool done = false, dropped = false;
      if (fds[i].revents) {
        char buf[65536];
        ssize_t got = ::recv(it->fd, buf, sizeof buf, 0);
        if (got == 0) {
          done = true;
        } else if (got > 0) {
          if (it->message.size() + static_cast<std::size_t>(got) > kHandOverCap) {
            log_warn(kLogTarget, "dropped a hand-over of more than 1 MiB");
            dropped = true;
          } else {
            it->message.append(buf, static_cast<std::size_t>(got));
          }
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
          dropped = true;
        }
      }
      if (!done && !dropped && Clock::now() >= it->deadline) {
        log_warn(kLogTarget, "dropped a hand-over that did not arrive in time");
        dropped = true;
      }
      if (done) finish(*it);
      if (dropped) ::close(it->fd);
      it = done || dropped ? pending.erase(it) : std::next(it);
    }
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        log_warn(kLogTarget, "refused a hand-over from another user");
        ::close(fd);
        continue;
      }
      pending.push_back({fd, Clock::now() + deadline_, {}});
    }
  }
  for (auto& p : pending) ::close(p.fd);
}

void SingleInstance::release() {
  if (wake_fds_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wake_fds_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
  }
  for (int& fd : wake_fds_) {
    if (fd >= 0) ::close(fd), fd = -1;
  }
  if (lock_fd_ >= 0) {
    ::flock(lock_fd_, LOCK_UN);
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
  if (folder_fd_ >= 0) ::close(folder_fd_), folder_fd_ = -1;
}

SingleInstance::~SingleInstance() { release(); }

}  // namespace quav::shell
