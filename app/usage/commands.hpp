/*
 * Maps each usage or consent command name to its handler, to the way it is executed, and to a text
 * spec of the states and arguments it uses.
 */
#pragma once
// The usage and consent commands: their handlers and the table the dispatcher joins.
#include "app/dispatch/dispatch.hpp"

namespace quav::app {

namespace handlers {
void sharing_state(App&, Request&, const Command&);
void sharing_open_notice(App&, Request&, const Command&);
void sharing_answer(App&, Request&, const Command&);
void interface_language(App&, Request&, const Command&);
void usage_event(App&, Request&, const Command&);
void usage_screen(App&, Request&, const Command&);
}  // namespace handlers

// Each spec has to agree with its handler's body: the "@" entries follow the order of the
// handler's take_state calls, and a trailing "?" marks an argument the handler reads with an
// optional_ accessor.
inline constexpr Command kUsageCommands[] = {
    {"sharing_state", Exec::Main, handlers::sharing_state, "@sharing:sharing"},
    {"usage_event", Exec::Task, handlers::usage_event, "@usage:usage @sharing:sharing name:s props:r? screen:s?"},
    {"usage_screen", Exec::Task, handlers::usage_screen, "@usage:usage @sharing:sharing screen:s"},
    {"sharing_open_notice", Exec::Task, handlers::sharing_open_notice, ""},
    {"sharing_answer", Exec::Blocking, handlers::sharing_answer,
     "@usage:usage @sharing:sharing @errorreports:reports errorReports:b? usageStatistics:b?"},
    {"interface_language", Exec::Blocking, handlers::interface_language, "@reports:reports language:s"},
};

}  // namespace quav::app
