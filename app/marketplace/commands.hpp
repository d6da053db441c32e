#pragma once
// The marketplace commands, the table the dispatcher joins. The catalogue and its fetches come
// with the marketplace subsystem; until then each command takes its declared states and arguments
// and answers the marketplace state's own reason (or that it is not available).
#include "app/dispatch/dispatch.hpp"
#include "app/dispatch/unavailable.hpp"

namespace quav::app {

inline constexpr Command kMarketplaceCommands[] = {
    {"marketplace_packs_in_library", Exec::Main, handlers::unavailable, "@library:library"},
    {"marketplace_catalogue", Exec::Blocking, handlers::unavailable, "@market"},
    {"marketplace_page", Exec::Blocking, handlers::unavailable, "@market page:r"},
    {"marketplace_image", Exec::Blocking, handlers::unavailable, "@market name:s"},
    {"marketplace_pack_lines", Exec::Blocking, handlers::unavailable, "@market pack:s"},
    {"marketplace_exercise_file", Exec::Blocking, handlers::unavailable, "@market pack:s item:s why:e=listen|settings"},
    {"marketplace_add", Exec::Blocking, handlers::unavailable, "@market id:s practices:r"},
};

}  // namespace quav::app
