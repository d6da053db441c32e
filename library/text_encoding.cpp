/*
 * Names the encoding of a byte sample by trying the strictest test first: ISO-2022-JP escapes,
 * then UTF-8 validity, then uchardet's statistical guess. The first two tests read the whole
 * sample, while the detector gets a capped prefix. The detector's name is then mapped to one the
 * web view decodes. A detector that cannot start, fails or gives an unlisted name ends in
 * windows-1252.
 */
#include "library/text_encoding.hpp"

#include <uchardet/uchardet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <utility>

#include "base/utf8.hpp"

namespace quav::library {

namespace {

// The escapes that switch ISO-2022-JP between ASCII, JIS X 0201 Roman and JIS X 0208.
bool is_iso_2022_jp(std::string_view s) {
  bool escaped = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // ISO-2022-JP is a 7-bit encoding, so one high byte rules it out, whatever escapes came
    // before.
    if (b >= 0x80) return false;
    if (b != 0x1B) continue;
    // An ESC near the end leaves fewer than two bytes here, which match none of the escapes.
    const auto rest = s.substr(i + 1, 2);
    if (rest == "(B" || rest == "(J" || rest == "$@" || rest == "$B") escaped = true;
  }
  return escaped;
}

// uchardet's names and the WHATWG names the web view decodes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kNames{{
    {"BIG5", "Big5"},
    {"SHIFT_JIS", "Shift_JIS"},
    {"EUC-JP", "EUC-JP"},
    {"GB18030", "GBK"},
    {"GB2312", "GBK"},
    {"UHC", "EUC-KR"},
    {"EUC-KR", "EUC-KR"},
    {"ISO-8859-1", "windows-1252"},
    {"ISO-8859-9", "windows-1254"},
    {"ISO-8859-11", "windows-874"},
    {"TIS-620", "windows-874"},
    {"MAC-CYRILLIC", "x-mac-cyrillic"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"IBM866", "IBM866"},
}};

// The ISO-8859 parts that WHATWG keeps under their own names.
constexpr std::array<std::string_view, 12> kIsoParts{"2", "3", "4", "5", "6", "7", "8", "10", "13", "14", "15", "16"};

std::string whatwg_name(std::string detected) {
  std::transform(detected.begin(), detected.end(), detected.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const auto& [from, to] : kNames)
    if (from == detected) return std::string(to);
  const std::string_view d(detected);
  // "WINDOWS-1251" has 12 characters: d[11] is the final '1', and substr(11) appends it to the
  // lower-case stem.
  if (d.starts_with("WINDOWS-125") && d.size() == 12 && d[11] >= '0' && d[11] <= '8')
    return "windows-125" + detected.substr(11);
  if (d.starts_with("ISO-8859-") && std::find(kIsoParts.begin(), kIsoParts.end(), d.substr(9)) != kIsoParts.end())
    return detected;
  return "windows-1252";
}

struct DetectorDelete {
  void operator()(uchardet_t d) const { uchardet_delete(d); }
};

}  // namespace

std::string guess_text_encoding(std::string_view sample) {
  // This test has to come first: the escapes are plain ASCII bytes, so the sample would also pass
  // as valid UTF-8.
  if (is_iso_2022_jp(sample)) return "ISO-2022-JP";
  if (is_valid_utf8(sample)) return "UTF-8";
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, DetectorDelete> detector(uchardet_new());
  if (!detector) return "windows-1252";
  const auto fed = sample.substr(0, kMaxEncodingSample);
  if (uchardet_handle_data(detector.get(), fed.data(), fed.size()) != 0) return "windows-1252";
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  return whatwg_name(name ? name : "");
}

}  // namespace quav::library
