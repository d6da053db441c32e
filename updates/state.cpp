/*
 * Decides how the update state moves and carries the decision out. decide_update only computes,
 * from a state and an outcome, the new state, the log line and the next step. apply_update_outcome
 * calls it under the state's lock, so reading and replacing the state are one step, and calls the
 * hooks afterwards, when a hook that reads the state cannot block on that lock. check_due stands
 * apart and compares times only.
 */
#include "updates/state.hpp"

#include <cstdio>

namespace quav::updates {

nlohmann::ordered_json update_state_json(const UpdateState& s) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  switch (s.kind) {
    case UpdateState::Kind::Idle: o["kind"] = "idle"; break;
    case UpdateState::Kind::Checking: o["kind"] = "checking"; break;
    case UpdateState::Kind::Installing:
      o["kind"] = "installing";
      o["version"] = s.version;
      break;
    case UpdateState::Kind::Installed:
      o["kind"] = "installed";
      o["version"] = s.version;
      break;
    case UpdateState::Kind::Failed: o["kind"] = "failed"; break;
  }
  return o;
}

namespace {

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  // Megabytes are decimal: 12,345,678 bytes become "12.3". Even the largest 64-bit count needs far
  // fewer than 32 characters.
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1'000'000.0);
  return text;
}

}  // namespace

Decision decide_update(const UpdateState& current, const UpdateOutcome& outcome) {
  using K = UpdateState::Kind;
  using O = UpdateOutcome::Kind;
  using N = UpdateStep::Next;
  Decision keep{current, std::nullopt, {}};
  // A failure the user asked to see, or one of the signature's own, is an error; a scheduled one a warning.
  auto failure_level = [&](bool signature_fault) {
    return signature_fault || current.manual ? LogLevel::Error : LogLevel::Warn;
  };
  switch (outcome.kind) {
    case O::ScheduledStart:
    case O::ManualStart: {
      const bool manual = outcome.kind == O::ManualStart;
      // Installing and Installed are left out, so neither kind of start can begin a second run
      // beside an install or after an update is kept.
      if (current.kind == K::Idle || current.kind == K::Failed)
        return {UpdateState{K::Checking, "", manual}, std::nullopt, {false, N::Start}};
      // A manual request joins the check already under way: no new run starts, but the mark raises
      // a later failure from a warning to an error.
      if (manual && current.kind == K::Checking) return {UpdateState{K::Checking, "", true}, std::nullopt, {}};
      return keep;
    }
    case O::FeedAnswered:
      // An answer that arrives in another state gets the empty step, which also keeps the run from
      // downloading.
      if (current.kind != K::Checking) return keep;
      if (!outcome.version)
        return {UpdateState{}, LogLine{LogLevel::Info, "Update check: no newer version"}, {true, N::Nothing}};
      // The manual mark is carried into Installing, because failure_level still needs it if the
      // install fails.
      return {UpdateState{K::Installing, *outcome.version, current.manual},
              LogLine{LogLevel::Info, "Update check: version " + *outcome.version + " found, installing it"},
              {true, N::Download}};
    case O::CheckFailed:
      if (current.kind != K::Checking) return keep;
      return {UpdateState{K::Failed, "", false},
              LogLine{failure_level(outcome.signature_fault), "Update check failed: " + outcome.message},
              {}};
    case O::KeptForRestart:
      if (current.kind != K::Installing) return keep;
      // The outcome brings only the size, so the version comes from the Installing state.
      return {UpdateState{K::Installed, current.version, false},
              LogLine{LogLevel::Info, "Update " + current.version + " downloaded (" + megabytes(outcome.size) +
                                          " MB), installs as Quavelin restarts"},
              {}};
    case O::InstallFailed:
      if (current.kind != K::Installing) return keep;
      if (outcome.signature_fault)
        return {UpdateState{K::Failed, "", false},
                LogLine{LogLevel::Error, "Update " + current.version + " refused: its signature did not match (" +
                                             outcome.message + ")"},
                {}};
      return {
          UpdateState{K::Failed, "", false},
          LogLine{failure_level(false), "Update " + current.version + " could not be installed: " + outcome.message},
          {}};
  }
  return keep;
}

UpdateState current_update_state(Updates& updates) {
  auto g = updates.state.lock();
  if (g.poisoned()) return {};
  return *g;
}

UpdateStep apply_update_outcome(Updates& updates, const UpdateOutcome& outcome, const UpdateHooks& hooks) {
  Decision decision;
  bool changed = false;
  {
    auto g = updates.state.lock();
    if (g.poisoned()) return {};
    decision = decide_update(*g, outcome);
    // The comparison must come before the assignment below. It covers the manual mark too, so a
    // joined check emits an event although its JSON stays the same.
    changed = !(decision.state == *g);
    *g = decision.state;
  }
  if (decision.line) log_to(hooks.log, decision.line->level, kRunTarget, decision.line->text);
  if (changed && hooks.emit) hooks.emit(decision.state);
  if (decision.step.next == UpdateStep::Next::Start) {
    {
      // The start time is set before the run begins, and the inner scope releases this lock before
      // the hook is called. A poisoned lock loses only the time; the run still starts.
      auto g = updates.last_check.lock();
      if (!g.poisoned()) *g = hooks.now ? hooks.now() : std::chrono::system_clock::now();
    }
    if (hooks.start_run) hooks.start_run();
  }
  return decision.step;
}

bool check_due(const std::optional<std::chrono::system_clock::time_point>& last_check,
               std::chrono::system_clock::time_point now) {
  if (!last_check) return true;
  if (now < *last_check) return true;
  // Exactly one day counts as due: 86,400 seconds pass and 86,399 do not.
  return now - *last_check >= kCheckEvery;
}

}  // namespace quav::updates
