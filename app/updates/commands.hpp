/*
 * Declares the update and What's New handlers and ties each to its command name, its way of
 * running and the state it needs. The two commands that fetch notes over the network run as
 * Blocking, while the update commands run as Main.
 */
#pragma once
// The update and What's New commands: their handlers and the table the dispatcher joins.
#include "app/dispatch/dispatch.hpp"

namespace quav::app {

namespace handlers {
void update_state(App&, Request&, const Command&);
void check_for_updates(App&, Request&, const Command&);
void restart_to_update(App&, Request&, const Command&);
void whats_new_seen(App&, Request&, const Command&);
void whats_new(App&, Request&, const Command&);
void whats_new_running(App&, Request&, const Command&);
}  // namespace handlers

// In "@whatsnew:state" the first word picks the state and the second is the parameter name used
// when it is missing.
inline constexpr Command kUpdatesCommands[] = {
    {"update_state", Exec::Main, handlers::update_state, "@updates:updates"},
    {"check_for_updates", Exec::Main, handlers::check_for_updates, "@updates:updates"},
    {"restart_to_update", Exec::Main, handlers::restart_to_update, "@updates:updates"},
    {"whats_new_seen", Exec::Task, handlers::whats_new_seen, "@whatsnew:state"},
    {"whats_new", Exec::Blocking, handlers::whats_new, "@whatsnew:state"},
    {"whats_new_running", Exec::Blocking, handlers::whats_new_running, "@whatsnew:state"},
};

}  // namespace quav::app
