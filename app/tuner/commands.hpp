#pragma once
// The tuner commands, the table the dispatcher joins. Each changes the tuner's wishes and wakes
// its thread; the thread opens and closes the input.
#include "app/dispatch/dispatch.hpp"

namespace quav::app {

namespace handlers {
void tuner_start(App&, Request&, const Command&);
void tuner_stop(App&, Request&, const Command&);
void tuner_choose_input(App&, Request&, const Command&);
void tuner_open_settings(App&, Request&, const Command&);
}  // namespace handlers

inline constexpr Command kTunerCommands[] = {
    {"tuner_start", Exec::Task, handlers::tuner_start, "@tuner:tuner"},
    {"tuner_stop", Exec::Task, handlers::tuner_stop, ""},
    {"tuner_choose_input", Exec::Task, handlers::tuner_choose_input, "@tuner:tuner id:s?"},
    {"tuner_open_settings", Exec::Task, handlers::tuner_open_settings, "@tuner:tuner"},
};

}  // namespace quav::app
