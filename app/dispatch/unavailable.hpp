#pragma once
// The handler of the commands whose subsystems are not in this build.
#include "app/dispatch/dispatch.hpp"

namespace quav::app {

inline constexpr const char* kNotAvailable = "not available in this build";

namespace handlers {

// Takes the command's states and arguments as its declaration says (so a call gets the argument
// errors the real handler will give), then answers that the command is not available, or the
// library's or the output's own failure text when that state says so.
void unavailable(App&, Request&, const Command&);

}  // namespace handlers

}  // namespace quav::app
