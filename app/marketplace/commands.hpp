#pragma once
// The marketplace commands and the table the dispatcher joins. The read commands answer their
// value or one refusal word ("needs_newer_app", "unreadable", "unreachable"); the cause is logged
// here, never sent. Nothing is cached: every call reads what it needs again.
#include <string>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "marketplace/fetch.hpp"

namespace quav::app {

namespace handlers {
void marketplace_packs_in_library(App&, Request&, const Command&);
void marketplace_catalogue(App&, Request&, const Command&);
void marketplace_page(App&, Request&, const Command&);
void marketplace_image(App&, Request&, const Command&);
void marketplace_pack_lines(App&, Request&, const Command&);
void marketplace_exercise_file(App&, Request&, const Command&);
void marketplace_add(App&, Request&, const Command&);
}  // namespace handlers

// Logs the failure under its label once and gives the word the front end receives.
std::string log_marketplace_failure(std::string_view label, const marketplace::MarketError& error);

inline constexpr Command kMarketplaceCommands[] = {
    {"marketplace_packs_in_library", Exec::Main, handlers::marketplace_packs_in_library, "@library:library"},
    {"marketplace_catalogue", Exec::Blocking, handlers::marketplace_catalogue, "@market"},
    {"marketplace_page", Exec::Blocking, handlers::marketplace_page, "@market page:r"},
    {"marketplace_image", Exec::Blocking, handlers::marketplace_image, "@market name:s"},
    {"marketplace_pack_lines", Exec::Blocking, handlers::marketplace_pack_lines, "@market pack:s"},
    {"marketplace_exercise_file", Exec::Blocking, handlers::marketplace_exercise_file,
     "@market pack:s item:s why:e=listen|settings"},
    {"marketplace_add", Exec::Blocking, handlers::marketplace_add,
     "@market @library:library id:s practices:r checked:r"},
};

}  // namespace quav::app
