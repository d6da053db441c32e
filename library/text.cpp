#include "library/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quav::library {

std::string unicode_lowercase(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace quav::library
