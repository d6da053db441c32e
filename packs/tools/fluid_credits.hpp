#pragma once
// Licence and credit texts of the shipped packs, taken from the fluid-soundfont-gm package's
// copyright file (/usr/share/doc/fluid-soundfont-gm/copyright).
#include <string_view>

namespace quav::packs::fluid {

inline constexpr std::string_view kLicence =
    "Fluid (R3) General MIDI SoundFont\n"
    "Copyright \u00a9 2000-2002, 2008 Frank Wen\n"
    "Copyright \u00a9 2008 Toby Smithe\n"
    "\n"
    "\"I hereby release Fluid under the MIT license, as described in COPYING.\" (Frank Wen)\n"
    "\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this software and "
    "associated documentation files (the \"Software\"), to deal in the Software without restriction, including "
    "without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell "
    "copies of the Software, and to permit persons to whom the Software is furnished to do so, subject to the "
    "following conditions:\n"
    "\n"
    "The above copyright notice and this permission notice shall be included in all copies or substantial "
    "portions of the Software.\n"
    "\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT "
    "LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO "
    "EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER "
    "IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE "
    "USE OR OTHER DEALINGS IN THE SOFTWARE.";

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
