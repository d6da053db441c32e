#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/json.hpp"
#include "shell/log.hpp"

namespace quav::shell {

namespace {
constexpr const char* kLogTarget = "quavelin_lib::single_instance";

std::string errno_text() { return std::strerror(errno); }

// The folder must be ours and closed to everyone else.
Status private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return err("cannot create " + folder.string() + ": " + errno_text());
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return err("cannot read " + folder.string() + ": " + errno_text());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return err(folder.string() + " is not a folder of this user");
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return err("cannot protect " + folder.string());
  return {};
}

bool fill_address(sockaddr_un& addr, const std::filesystem::path& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace

std::string hand_over_message(const std::vector<std::string>& args, const std::string& cwd) {
  nlohmann::ordered_json o{{"args", args}, {"cwd", cwd}};
  return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool parse_hand_over(std::string_view text, std::vector<std::string>& args, std::string& cwd) {
  auto parsed = parse_json_strict(text);
  if (!parsed.ok() || !parsed->is_object()) return false;
  auto a = parsed->find("args");
  auto c = parsed->find("cwd");
  if (a == parsed->end() || !a->is_array() || c == parsed->end() || !c->is_string()) return false;
  args.clear();
  for (const auto& v : *a) {
    if (!v.is_string()) return false;
    args.push_back(v.get<std::string>());
  }
  cwd = c->get<std::string>();
  return true;
}

std::filesystem::path SingleInstance::default_folder(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') return std::filesystem::path(runtime) / identifier;
  return std::filesystem::temp_directory_path() / (identifier + "-" + std::to_string(::getuid()));
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& folder,
                                                              const std::vector<std::string>& args,
                                                              const std::string& cwd, Handler on_second_start) {
  if (auto ok = private_folder(folder); !ok.ok()) return err(ok.error());
  std::filesystem::path lock_path = folder / "instance.lock";
  std::filesystem::path socket_path = folder / "instance.sock";

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return err("cannot open " + lock_path.string() + ": " + errno_text());

  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int why = errno;
    ::close(lock_fd);
    if (why != EWOULDBLOCK) return err("cannot lock " + lock_path.string() + ": " + std::strerror(why));
    // Another instance runs; it may still be setting up its socket, so try for a while.
    sockaddr_un addr;
    if (!fill_address(addr, socket_path)) return err("the socket path is too long");
    std::string message = hand_over_message(args, cwd);
    if (message.size() > kHandOverCap) return err("the arguments are too long to hand over");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return err("cannot create a socket: " + errno_text());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        bool sent = write_all(fd, message);
        ::shutdown(fd, SHUT_WR);
        char ack;
        // Waits for the primary to close, so the hand-over has been read before this start ends.
        while (sent && ::recv(fd, &ack, 1, 0) > 0) {
        }
        ::close(fd);
        if (sent) return std::unique_ptr<SingleInstance>();
        return err("the running instance did not take the hand-over");
      }
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return err("the running instance does not answer");
  }

  auto self = std::unique_ptr<SingleInstance>(new SingleInstance());
  self->lock_fd_ = lock_fd;
  self->socket_path_ = socket_path;
  self->handler_ = std::move(on_second_start);

  sockaddr_un addr;
  if (!fill_address(addr, socket_path)) return err("the socket path is too long");
  ::unlink(socket_path.c_str());  // left by a run that ended without cleaning up; we hold the lock
  self->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (self->listen_fd_ < 0) return err("cannot create a socket: " + errno_text());
  mode_t old = ::umask(0177);
  int bound = ::bind(self->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::listen(self->listen_fd_, 8) != 0) return err("cannot listen on " + socket_path.string() + ": " + errno_text());
  if (::pipe2(self->wake_fds_, O_CLOEXEC) != 0) return err("cannot create a pipe: " + errno_text());
  self->thread_ = std::thread([p = self.get()] { p->listen_loop(); });
  return self;
}

void SingleInstance::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;

    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      log_warn(kLogTarget, "refused a hand-over from another user");
      ::close(fd);
      continue;
    }
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string message;
    bool too_long = false;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (message.size() + static_cast<std::size_t>(n) > kHandOverCap) {
        too_long = true;
        break;
      }
      message.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::vector<std::string> args;
    std::string cwd;
    if (too_long) {
      log_warn(kLogTarget, "dropped a hand-over of more than 1 MiB");
    } else if (!parse_hand_over(message, args, cwd)) {
      log_warn(kLogTarget, "dropped an unreadable hand-over");
    } else if (handler_) {
      handler_(std::move(args), std::move(cwd));
    }
  }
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
}

SingleInstance::~SingleInstance() { release(); }

}  // namespace quav::shell
