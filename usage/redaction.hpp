#pragma once
// Personal words (the account's full-name words, the host name, the user name) kept out of
// texts that leave the machine.
#include <string>
#include <string_view>
#include <vector>

namespace quav::usage {

// Words of at least 2 characters, longest first (in bytes; ties keep the source order).
std::vector<std::string> personal_words_from(std::string_view full_name, std::string_view computer_name,
                                             std::string_view user_name);
// Read from this account and computer at the call: the passwd entry's full name (GECOS), the
// host name and the user name. May block on the account database.
std::vector<std::string> personal_words();
// personal_words() once per process.
const std::vector<std::string>& shared_personal_words();

// Every personal word that begins a word (at the start or after a character that is not a
// letter or number) becomes "…". Invalid UTF-8 comes out with U+FFFD.
std::string redact_device_name(std::string_view text, const std::vector<std::string>& words);

}  // namespace quav::usage
