#pragma once
// The sound-pack commands and the tab text's encoding guess: their handlers and the table the
// dispatcher joins.
#include "app/dispatch/dispatch.hpp"

namespace quav::app {

namespace handlers {
void beats_kit_pack(App&, Request&, const Command&);
void packs_index(App&, Request&, const Command&);
void packs_prepare(App&, Request&, const Command&);
void tab_text_encoding(App&, Request&, const Command&);
}  // namespace handlers

inline constexpr Command kSoundsCommands[] = {
    {"beats_kit_pack", Exec::Main, handlers::beats_kit_pack, "@sounds:sounds"},
    {"packs_index", Exec::Task, handlers::packs_index, "@sounds:sounds"},
    {"packs_prepare", Exec::Blocking, handlers::packs_prepare,
     "@sounds:sounds slots:[r] tones:[r]? owner:e?=tab|reference"},
    // The sample is the raw byte body, not a JSON object.
    {"tab_text_encoding", Exec::Main, handlers::tab_text_encoding, ""},
};

// The commands whose argument is a raw byte body; a host lets them carry far more than a JSON one.
inline constexpr std::string_view kByteBodyCommands[] = {"tab_text_encoding"};

}  // namespace quav::app
