/*
 * Expands SFZ source into plain opcode text. preprocess_sfz strips a file's comments and takes it
 * line by line: a define is recorded, an include is read and expanded in place by recursion, and
 * any other line has the defines so far substituted before it is appended to the output. One
 * SfzExpansion is shared by the whole recursion, so a define made in an included file holds for
 * the lines after the include, and the limits on include count and output size apply to the total.
 */
#include "packs/sfz/preprocessor.hpp"

#include <algorithm>
#include <limits>

#include "base/utf8.hpp"
#include "packs/constants.hpp"

namespace quav::packs {

namespace {

constexpr std::size_t kNoLength = std::numeric_limits<std::size_t>::max();

// Comments go, their line feeds stay so the text keeps its lines. No quoting: markers count
// anywhere.
std::string strip_comments(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (s[i] == '/' && i + 1 < n && s[i + 1] == '/') {
      const std::size_t lf = s.find('\n', i + 2);
      if (lf == std::string::npos) break;
      i = lf;  // the line feed itself is copied next
      continue;
    }
    if (s[i] == '/' && i + 1 < n && s[i + 1] == '*') {
      // The closing star must come after the opening one: "/*/" does not close.
      const std::size_t close = s.find("*/", i + 2);
      const std::size_t end = close == std::string::npos ? n : close;
      out.append(static_cast<std::size_t>(std::count(s.begin() + static_cast<std::ptrdiff_t>(i),
                                                     s.begin() + static_cast<std::ptrdiff_t>(end), '\n')),
                 '\n');
      i = close == std::string::npos ? n : close + 2;
      continue;
    }
    out += s[i++];
  }
  return out;
}

// Stops at the maximum instead of wrapping, so an overflow can't slip under a size limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Steps past each hit just as replace_all does, so the count equals the number of replacements.
// `name` must not be empty, or the search would not advance.
std::size_t count_occurrences(const std::string& line, const std::string& name) {
  std::size_t count = 0;
  for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + name.size())) ++count;
  return count;
}

// Searches the original line, so a value that contains its own name is not expanded again.
std::string replace_all(const std::string& line, const std::string& name, const std::string& value) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, from)) {
    out.append(line, from, at - from);
    out += value;
    from = at + name.size();
  }
  out.append(line, from, std::string::npos);
  return out;
}

// The name runs to the first white space and the value is the trimmed remainder, inner spaces
// included. Without a value the name stands for nothing.
Status define_line(std::string_view trimmed, SfzExpansion& expansion) {
  const std::string_view rest = trim_unicode(trimmed.substr(7));
  const auto fail = [&] { return err("#define needs a $name: " + std::string(trimmed)); };
  if (rest.empty()) return fail();
  std::size_t cut = 0;
  std::size_t space = 0;
  while (cut < rest.size() && (space = white_space_at(rest, cut)) == 0) ++cut;
  const std::string_view name = rest.substr(0, cut);
  const std::string_view value = cut < rest.size() ? trim_unicode(rest.substr(cut + space)) : std::string_view();
  if (name.empty() || name[0] != '$') return fail();
  expansion.defines.define(std::string(name), std::string(value));
  return {};
}

Status include_line(std::string_view trimmed, SfzIncludeContext& context, SfzExpansion& expansion, int depth) {
  std::string_view path_text = trim_unicode(trimmed.substr(8));
  while (!path_text.empty() && path_text.front() == '"') path_text.remove_prefix(1);
  while (!path_text.empty() && path_text.back() == '"') path_text.remove_suffix(1);
  // The path is used as written: defines are not substituted in it.
  std::string path(path_text);
  std::replace(path.begin(), path.end(), '\\', '/');
  // Counted over the whole expansion, so a file included twice counts twice.
  if (++expansion.include_count > kMaxIncludes)
    return err("More than " + std::to_string(kMaxIncludes) + " #include files");
  auto text = read_sfz_include(context, path);
  if (!text) return err("#include \"" + path + "\": " + text.error());
  return preprocess_sfz(std::move(text).value(), context, expansion, depth + 1);
}

Status text_line(std::string line, SfzExpansion& expansion) {
  if (auto failed = expansion.defines.substitute(line, kMaxExpandedBytes))
    return err(longer_than_read_text("#define " + *failed));
  if (saturating_add(expansion.text.size(), line.size()) > kMaxExpandedBytes)
    return err(longer_than_read_text("What its #include and #define lines stand for"));
  expansion.text += line;
  expansion.text += '\n';
  return {};
}

}  // namespace

std::string longer_than_read_text(std::string_view what) {
  return std::string(what) + " makes the instrument longer than Quavelin reads";
}

void SfzDefines::define(std::string name, std::string value) {
  // A redefinition removes the old entry everywhere and gets a new number, so it moves behind the
  // other names of its length.
  if (auto old = by_name_.find(name); old != by_name_.end()) {
    order_.erase(old->second);
    // A length with no names left must go, as next_in tries the lengths listed here.
    if (--lengths_[name.size()] == 0) lengths_.erase(name.size());
    by_name_.erase(old);
  }
  const Key key{kNoLength - name.size(), defined_++};
  ++lengths_[name.size()];
  by_name_.emplace(name, key);
  order_.emplace(key, Entry{std::move(name), std::move(value)});
}

// Finds the first define in key order, not before `from`, that occurs in the line. Names begin
// with "$", so just those positions are looked up, once per existing name length.
std::map<SfzDefines::Key, SfzDefines::Entry>::const_iterator SfzDefines::next_in(const std::string& line,
                                                                                 Key from) const {
  auto best = order_.end();
  const std::string_view view(line);
  for (std::size_t at = view.find('$'); at != std::string_view::npos; at = view.find('$', at + 1)) {
    for (const auto& [length, count] : lengths_) {
      if (length > view.size() - at) break;
      auto hit = by_name_.find(view.substr(at, length));
      if (hit == by_name_.end() || hit->second < from) continue;
      if (best == order_.end() || hit->second < best->first) best = order_.find(hit->second);
    }
  }
  return best;
}

// Applies defines longest name first, so with $KEY and $KEYS defined, $KEY does not eat the front
// of $KEYS. Returns nothing on success, else the name of the define at which the limit was passed.
std::optional<std::string> SfzDefines::substitute(std::string& line, std::uint64_t limit) const {
  Key from{0, 0};
  for (;;) {
    const auto first = order_.lower_bound(from);
    if (first == order_.end()) return std::nullopt;
    // A define that does not occur still checks the line it would work on.
    if (line.size() > limit) return first->second.name;
    const auto next = next_in(line, from);
    if (next == order_.end()) return std::nullopt;
    const Entry& e = next->second;
    const std::uint64_t count = count_occurrences(line, e.name);
    // Tested before the longer line is built. The replaced names' bytes are still counted, so the
    // estimate is not below the real length.
    if (saturating_add(line.size(), saturating_mul(count, e.value.size())) > limit) return e.name;
    line = replace_all(line, e.name, e.value);
    // Moving past the used key makes the loop end even for circular defines: if $A stands for $AB,
    // the $AB it leaves stays, since longer names have had their turn.
    from = Key{next->first.first, next->first.second + 1};
  }
}

// The path is recorded before anything can fail, so the list also names includes that could not be
// read. Nested includes resolve against the same sfz_folder, not the folder of the file naming
// them.
Result<std::string> read_sfz_include(SfzIncludeContext& context, const std::string& path) {
  context.included.push_back(path);
  auto resolved = resolve_in_pack(context.sfz_folder, path);
  if (!resolved) return err(std::move(resolved).error());
  if (!context.pack) return err("no pack to read from");
  auto text = context.pack->read_text(*resolved, path);
  if (!text) return err(std::move(text).error().text);
  return std::move(text).value();
}

Status preprocess_sfz(std::string source, SfzIncludeContext& context, SfzExpansion& expansion, int depth) {
  if (depth > kMaxIncludeDepth) return err("#include nested too deep (a file including itself?)");
  // A byte order mark would stand in front of a directive on the first line; each included file
  // may bring its own.
  if (source.size() > 2 && source.compare(0, 3, "\xEF\xBB\xBF") == 0) source.erase(0, 3);
  std::string text = strip_comments(source);
  // Only one copy of each file is held while the files it includes are expanded.
  std::string().swap(source);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    const bool last = lf == std::string::npos;
    if (last) lf = text.size();
    std::size_t end = lf;
    if (!last && end > start && text[end - 1] == '\r') --end;
    const std::string_view line(text.data() + start, end - start);
    // Trimming lets directives be indented; a text line is passed on untrimmed.
    const std::string_view trimmed = trim_unicode(line);
    if (trimmed.starts_with("#define")) {
      if (auto st = define_line(trimmed, expansion); !st) return st;
    } else if (trimmed.starts_with("#include")) {
      if (auto st = include_line(trimmed, context, expansion, depth); !st) return st;
    } else if (auto st = text_line(std::string(line), expansion); !st) {
      return st;
    }
    start = lf + 1;
  }
  return {};
}

}  // namespace quav::packs
