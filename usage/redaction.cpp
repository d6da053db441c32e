/*
 * Replaces the owner's personal words in a text with an ellipsis. personal_words gathers the raw
 * names from the account and host, personal_words_from splits and orders them, and
 * redact_device_name applies them one after another. The order matters, because each word is
 * searched in the result of the one before.
 */
#include "usage/redaction.hpp"

#include <pwd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/utf8.hpp"

namespace quav::usage {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool is_alphanumeric(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// Whether the code point that ends just before `at` is a letter or number.
bool letter_or_number_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  int32_t i = static_cast<int32_t>(at);
  UChar32 c;
  // Steps back over one whole code point, which may be several bytes. Ill-formed bytes give a
  // negative value, which counts as no letter.
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  return c >= 0 && is_alphanumeric(c);
}

}  // namespace

std::vector<std::string> personal_words_from(std::string_view full_name, std::string_view computer_name,
                                             std::string_view user_name) {
  std::vector<std::string> words;
  std::size_t i = 0, start = 0;
  auto take = [&](std::string_view piece) {
    // A lone initial would blank the start of many ordinary words, so it is dropped, as are the
    // empty pieces between two spaces.
    if (code_point_count(piece) >= 2) words.emplace_back(piece);
  };
  while (i < full_name.size()) {
    if (std::size_t n = white_space_at(full_name, i)) {
      take(full_name.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  take(full_name.substr(start));
  take(trim_unicode(computer_name));
  take(trim_unicode(user_name));
  // With "Ann" before "Annabel", the text "Annabel" would become "…abel" and the longer word would
  // no longer match.
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return words;
}

std::vector<std::string> personal_words() {
  std::string full_name, user_name;
  if (const char* user = std::getenv("USER")) user_name = user;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found) {
    // The full name is the GECOS field's first comma-separated part.
    std::string_view gecos = found->pw_gecos ? found->pw_gecos : "";
    // The entry's strings live in buf, so they are copied before it goes away.
    full_name = std::string(gecos.substr(0, gecos.find(',')));
    if (user_name.empty() && found->pw_name) user_name = found->pw_name;
  }
  char host[256] = {0};
  // A cut-off host name may lack its terminator; the last byte, left at zero, supplies it.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  return personal_words_from(to_valid_utf8(full_name), to_valid_utf8(host), to_valid_utf8(user_name));
}

const std::vector<std::string>& shared_personal_words() {
  static const std::vector<std::string> words = personal_words();
  return words;
}

std::string redact_device_name(std::string_view text, const std::vector<std::string>& words) {
  std::string current = to_valid_utf8(text);
  for (const std::string& word : words) {
    // An empty word would match at every position without moving from forward, and the loop would
    // not end.
    if (word.empty()) continue;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = current.find(word, from)) != std::string::npos; from = at + word.size()) {
      out.append(current, from, at - from);
      // Only the character before the match is tested. For "ann", "ann's mac" becomes "…'s mac"
      // and "annex" becomes "…ex", but "joann" stays.
      if (letter_or_number_before(current, at))
        out += word;
      else
        out += kEllipsis;
    }
    out.append(current, from);
    current = std::move(out);
  }
  return current;
}

}  // namespace quav::usage
