#pragma once
// The tuner commands, the table the dispatcher joins. Sessions come with the tuner itself; until
// then each command takes its declared states and arguments and answers that it is not available.
#include "app/dispatch/dispatch.hpp"
#include "app/dispatch/unavailable.hpp"

namespace quav::app {

inline constexpr Command kTunerCommands[] = {
    {"tuner_start", Exec::Task, handlers::unavailable, "@tuner:tuner"},
    {"tuner_stop", Exec::Task, handlers::unavailable, ""},
    {"tuner_choose_input", Exec::Task, handlers::unavailable, "@tuner:tuner id:s?"},
    {"tuner_open_settings", Exec::Task, handlers::unavailable, ""},
};

}  // namespace quav::app
