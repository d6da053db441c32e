#pragma once
// Text rules the stores share when they compare names.
#include <string>
#include <string_view>

namespace quav::library {

// Full Unicode lower case of UTF-8 text, in the root locale, so a name's case never depends on the
// user's language.
std::string unicode_lowercase(std::string_view text);

}  // namespace quav::library
