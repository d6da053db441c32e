#pragma once
// One running instance per profile: the first start holds an flock on a file in a private folder
// (by default in $XDG_RUNTIME_DIR) and listens on a Unix socket beside it; a later start finds the
// lock taken, hands its arguments and current folder over the socket and ends. Only connections
// from the same user are heard, a message over 1 MiB is dropped, and each side gives a hand-over
// a few seconds: a stopped or stuck peer is reported rather than waited for. The running instance
// answers one byte before it acts on a hand-over, and a second start that gives up first makes
// that answer impossible, so both sides agree: the second start ends with 0 exactly when the
// running instance takes its arguments.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "shell/gtk/hand_over.hpp"

namespace quav::shell {

inline constexpr std::chrono::milliseconds kHandOverDeadline{3000};

// Why a start could not become the primary nor hand over.
struct ClaimError {
  enum class Kind {
    Unusable,      // the lock or the socket could not be had at all
    OtherInstance  // another instance holds the lock but did not take the hand-over
  };
  ClaimError(std::string text) : kind(Kind::Unusable), text(std::move(text)) {}
  ClaimError(Kind kind, std::string text) : kind(kind), text(std::move(text)) {}
  Kind kind;
  std::string text;
};

class SingleInstance {
 public:
  // Called on the listener thread with the second start's arguments (program path first) and
  // current folder, once that start has been told they are taken; post to the main thread from
  // there, and keep what comes before the application can take it.
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The folder for the lock and the socket: $XDG_RUNTIME_DIR/<identifier>, or a private folder in
  // the temporary folder when the variable is unset.
  static std::filesystem::path default_folder(const std::string& identifier);

  // The primary instance, or nullptr when another instance holds the lock and took the hand-over
  // (this process should end with status 0). A hand-over too long for the cap keeps the first
  // arguments that fit. An error when neither could be done; of kind OtherInstance when another
  // instance runs, so this start must not run beside it; that instance then does not act on the
  // arguments either. With `wait_for_release`, a lock held by another instance is waited for that
  // long instead of handing over (a start after an update, while the run before it ends); still
  // held after that is an OtherInstance error.
  static Result<std::unique_ptr<SingleInstance>, ClaimError> claim(
      const std::filesystem::path& folder, const std::vector<std::string>& args, const std::string& cwd,
      Handler on_second_start, std::chrono::milliseconds deadline = kHandOverDeadline,
      std::chrono::milliseconds wait_for_release = std::chrono::milliseconds(0));
  // The lock alone, for a run that opens no window and takes no hand-over (a one-shot command): an
  // error of kind OtherInstance while another instance holds it. A start meanwhile finds no socket
  // to hand over to and waits, up to its deadline, for the lock to come free.
  static Result<std::unique_ptr<SingleInstance>, ClaimError> claim_alone(const std::filesystem::path& folder);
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
  int folder_fd_ = -1;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::chrono::milliseconds deadline_{kHandOverDeadline};
  Handler handler_;
  std::thread thread_;
};

}  // namespace quav::shell
