/*
 * Queues or posts the arguments of later starts, depending on whether an application is attached.
 * One mutex covers both the choice and the queue, so a hand-over can't slip between the two
 * states.
 */
#include "app/window/second_starts.hpp"

#include "app/window/window.hpp"

namespace quav::app {

void SecondStarts::hand_over(std::vector<std::string> args, std::string cwd) {
  std::lock_guard lock(mutex_);
  if (host_ && app_)
    post(std::move(args), std::move(cwd));
  else
    waiting_.emplace_back(std::move(args), std::move(cwd));
}

void SecondStarts::attach(shell::Host* host, App* app) {
  std::lock_guard lock(mutex_);
  // Both pointers are set or both are null, so a missing host or application counts as detached.
  host_ = app ? host : nullptr;
  app_ = host_ ? app : nullptr;
  if (!host_) return;
  // Posting under the lock keeps newer hand-overs behind those that waited.
  for (auto& [args, cwd] : waiting_) post(std::move(args), std::move(cwd));
  waiting_.clear();
}

// Callers hold mutex_ and have checked host_. The task owns a share of this object, which must
// itself be held by a shared_ptr, and reads app_ only when it runs.
void SecondStarts::post(std::vector<std::string> args, std::string cwd) {
  // The application may be gone by the time the loop gets to it.
  host_->post_main([self = shared_from_this(), args = std::move(args), cwd = std::move(cwd)] {
    if (App* app = self->app()) on_second_instance(*app, args, cwd);
  });
}

}  // namespace quav::app
