/*
 * Builds the text of log lines: UTC times, and messages with users' folder names taken out and
 * line feeds replaced. format_log_line sends the message through redact_user_paths, which first
 * shortens the user's own folder and then masks the name after each known parent folder; both
 * steps ask name_run where a name ends. The functions keep no state between calls. They copy bytes
 * through unchanged and decode UTF-8 only where the bounds of a character matter, so invalid bytes
 * survive and merely end a name.
 */
#include <unicode/uchar.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "shell/log.hpp"

namespace quav::shell {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";         // …
constexpr std::string_view kLineSeparator = " \xE2\x86\xB5 ";  // " ↵ "

// Decodes the code point at `i`; returns its length, or 0 when the bytes are not valid UTF-8.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Read without a check: callers must pass an `i` below s.size().
  unsigned char c = b(i);
  std::size_t len;
  // The smallest code point that needs this many bytes. C0 80 would decode to 0, below 0x80, and
  // is refused as an overlong form.
  char32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: E2 80 A6 goes from 0x2 to 0x80 to 0x2026, the ellipsis.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Decides where a folder name ends. Letters and numbers of any script belong to it; a slash, a
// quote or a space does not.
bool is_name_char(char32_t cp) {
  if (cp == '-' || cp == '.' || cp == '_') return true;
  UChar32 c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Length in bytes of the run of name characters starting at `i`.
std::size_t name_run(std::string_view s, std::size_t i) {
  std::size_t j = i;
  while (j < s.size()) {
    char32_t cp;
    std::size_t len = decode_utf8(s, j, cp);
    if (len == 0 || !is_name_char(cp)) break;
    j += len;
  }
  return j - i;
}

// With the folder "/home/user", "/home/user/a" becomes "~/a", while "/home/user2/a" is left as it
// is. The folder must not be empty: an empty text is found at every position, and the loop would
// never advance.
std::string replace_user_folder(std::string_view text, std::string_view folder) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(folder, pos);
    if (hit == std::string_view::npos) break;
    out.append(text, pos, hit - pos);
    std::size_t after = hit + folder.size();
    // The folder followed by a name character is the start of a longer name, not the folder.
    if (name_run(text, after) > 0)
      out.append(folder);
    else
      out.append("~");
    pos = after;
  }
  out.append(text, pos);
  return out;
}

// Masks the name behind each `prefix` and leaves `kept` readable: "/Users/user/x" becomes
// "/Users/…/x", but "/Users/Shared/x" stays. A prefix with no name behind it is copied unchanged.
std::string replace_folder_names(std::string_view text, std::string_view prefix, std::string_view kept) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(prefix, pos);
    if (hit == std::string_view::npos) break;
    std::size_t start = hit + prefix.size();
    out.append(text, pos, start - pos);
    std::size_t run = name_run(text, start);
    std::string_view name = text.substr(start, run);
    if (run == 0 || name == kept)
      out.append(name);
    else
      out.append(kEllipsis);
    // The search resumes at the character that ended the name, so a slash there can begin the next
    // prefix.
    pos = start + run;
  }
  out.append(text, pos);
  return out;
}

std::tm utc_fields(std::chrono::system_clock::time_point t) {
  // Floor, not round: a time just before a second belongs to the second before it.
  auto secs = static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

}  // namespace

std::string format_utc_time(std::chrono::system_clock::time_point t) {
  std::tm tm = utc_fields(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Fields run from year to second at fixed width, so sorting the texts sorts the times, which
// pruning relies on. There is no colon, as the text becomes part of a file name.
std::string rotation_time_text(std::chrono::system_clock::time_point t) {
  std::tm tm = utc_fields(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d_%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string redact_user_paths(std::string_view text, std::optional<std::string_view> user_folder) {
  // The user's own folder must go first. Once "/home/user" is "~" the later steps no longer match
  // it; in the other order it would end as "/home/…" and not be recognised.
  std::string step1 =
      (user_folder && !user_folder->empty()) ? replace_user_folder(text, *user_folder) : std::string(text);
  std::string step2 = replace_folder_names(step1, "/Users/", "Shared");
  std::string step3 = replace_folder_names(step2, "\\Users\\", "Public");
  // On Linux the users' folders live under /home: their names are as personal as under /Users.
  return replace_folder_names(step3, "/home/", "");
}

std::string truncate_text(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < max_chars) {
    char32_t cp;
    std::size_t len = decode_utf8(text, i, cp);
    i += len == 0 ? 1 : len;  // a stray byte counts as one character
    ++count;
  }
  // A text of exactly max_chars characters ends here and gets no mark: "ab" with a limit of 2
  // stays "ab", while "abc" becomes "ab…".
  if (i >= text.size()) return std::string(text);
  std::string out(text.substr(0, i));
  out.append(kEllipsis);
  return out;
}

std::string format_log_line(std::chrono::system_clock::time_point now, LogLevel level, std::string_view target,
                            std::string_view message, std::optional<std::string_view> user_folder) {
  // Indexed by the value of LogLevel, so the words must keep the order of the enum, and a new
  // level needs its word in the same place.
  static constexpr std::string_view kWords[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};
  std::string cleaned = redact_user_paths(message, user_folder);
  std::string line = format_utc_time(now);
  line.reserve(line.size() + target.size() + cleaned.size() + 16);
  line.push_back(' ');
  line.append(kWords[static_cast<int>(level)]);
  line.push_back(' ');
  line.append(target);
  line.append(": ");
  // Replacing line feeds keeps a message of several lines on one line of the file. Only the
  // message is treated so; the target is copied as given.
  for (char c : cleaned) {
    if (c == '\n')
      line.append(kLineSeparator);
    else
      line.push_back(c);
  }
  return line;
}

}  // namespace quav::shell
