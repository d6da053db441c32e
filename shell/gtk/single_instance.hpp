#pragma once
// One running instance per user: the first start holds an flock on a file in a private folder of
// $XDG_RUNTIME_DIR and listens on a Unix socket beside it; a later start finds the lock taken,
// hands its arguments and current folder over the socket and ends. Only connections from the same
// user are heard, and a message over 1 MiB is dropped.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace quav::shell {

inline constexpr std::size_t kHandOverCap = 1u << 20;

class SingleInstance {
 public:
  // Called on the listener thread with the second start's arguments (program path first) and
  // current folder; post to the main thread from there.
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The folder for the lock and the socket: $XDG_RUNTIME_DIR/<identifier>, or a private folder in
  // the temporary folder when the variable is unset.
  static std::filesystem::path default_folder(const std::string& identifier);

  // The primary instance, or nullptr when another instance holds the lock and took the hand-over
  // (this process should end with status 0). An error when neither could be done.
  static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& folder,
                                                       const std::vector<std::string>& args, const std::string& cwd,
                                                       Handler on_second_start);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const std::filesystem::path& socket_path() const { return socket_path_; }
  // Lets go of the lock early (before an installer is started, say).
  void release();

 private:
  SingleInstance() = default;
  void listen_loop();

  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  Handler handler_;
  std::thread thread_;
};

// The hand-over message: {"args": [...], "cwd": "..."}.
std::string hand_over_message(const std::vector<std::string>& args, const std::string& cwd);
bool parse_hand_over(std::string_view text, std::vector<std::string>& args, std::string& cwd);

}  // namespace quav::shell
