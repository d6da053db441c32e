#pragma once
// Licence and credit texts of the shipped packs, taken from the fluid-soundfont-gm package's
// copyright file (/usr/share/doc/fluid-soundfont-gm/copyright).
#include <string_view>

namespace quav::packs::fluid {

// The manifest names the licence by its SPDX expression; the SoundFont's full licence text is on
// the licences page with the SoundFont itself.
inline constexpr std::string_view kLicence = "MIT";

inline constexpr std::string_view kCopyright =
    "Copyright \u00a9 2000-2002, 2008 Frank Wen; Copyright \u00a9 2008 Toby Smithe";

inline constexpr std::string_view kAuthor = "Samples rendered from the Fluid (R3) General MIDI SoundFont by Frank Wen";

// "Contributors (quoting from README)" of the copyright file.
inline constexpr std::string_view kContributors =
    "Fluid was constructed in part from samples found in the public domain that Frank Wen edited, cleaned, "
    "remixed and programmed, and largely from his own recordings, with the help of Suren M. Seron, Scott Hanan, "
    "Steve Aupperle, Chris Gillman, Alex Taubr, Chris Prola, Andrew Klenk, Winfried Hubbe, Dylan, Tim, Gort, "
    "Uros Katic and Ethan Winer (http://www.ethanwiner.com)";

inline constexpr std::string_view kRendered =
    "Rendered note by note with Quavelin's own SoundFont synthesizer by its pack builder";

}  // namespace quav::packs::fluid
