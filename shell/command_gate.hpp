#pragma once
// The page's commands while the application's back end is still opening. Each host keeps one in
// front of its command handler: open, a command goes straight to the handler; holding, it waits in
// order of arrival until the back end is ready; failed, it is answered with why the start failed.
// So the window's page can load (and call) while the library, the engine and the packs open.
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "shell/host.hpp"

namespace quav::shell {

class CommandGate {
 public:
  // From now on commands wait for open() or fail().
  void hold();
  // Hands the command to `handler` now (on the calling thread) when open, keeps it while holding,
  // answers the failure when failed. Without a handler an open gate answers "not found".
  void pass(std::string name, CommandBody body, Reply reply, const Host::CommandHandler& handler);
  // Hands the held commands to `handler` in order of arrival on the calling thread, those that come
  // in meanwhile included, then lets later ones straight through.
  void open(const Host::CommandHandler& handler);
  // Answers every held command, and every later one, with `text`.
  void fail(const std::string& text);
  bool holding() const;

 private:
  struct Held {
    std::string name;
    CommandBody body;
    Reply reply;
  };
  enum class State { Open, Holding, Failed };

  mutable std::mutex mutex_;
  State state_ = State::Open;
  std::string failure_;
  std::deque<Held> held_;
};

}  // namespace quav::shell
