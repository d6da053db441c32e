#pragma once
// The commands of the shell around the page (the platform, the build's features, the window
// menu): their handlers and the table the dispatcher joins.
#include "app/dispatch/dispatch.hpp"

namespace quav::app {

namespace handlers {
void platform(App&, Request&, const Command&);
void features(App&, Request&, const Command&);
void set_sidebar_menu(App&, Request&, const Command&);
void set_zoom_menu(App&, Request&, const Command&);
}  // namespace handlers

inline constexpr Command kWindowCommands[] = {
    {"platform", Exec::Main, handlers::platform, ""},
    {"features", Exec::Main, handlers::features, "@features:features"},
    {"set_sidebar_menu", Exec::Main, handlers::set_sidebar_menu, "@sidebarmenu:item collapsed:b"},
    {"set_zoom_menu", Exec::Main, handlers::set_zoom_menu, "@zoommenu:items enabled:b canIn:b canOut:b"},
};

}  // namespace quav::app
