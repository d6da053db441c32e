#pragma once
// The SFZ preprocessor: byte-order mark, comments, #define and #include lines, and the bounds
// on what an expansion may cost. Runs on whatever thread reads the pack; no state between calls.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "packs/paths.hpp"

namespace quav::packs {

// What the pack reader hands the preprocessor for one instrument.
struct SfzIncludeContext {
  std::vector<std::string> included;  // every #include path met, as written with "/" for "\", in order
  const PackRoot* pack = nullptr;
  std::filesystem::path sfz_folder;  // the SFZ file's folder inside the pack; every include is relative to it
};

// The defines of one expansion, in the order they are substituted: longest name first, names of
// one length in the order they were last defined.
class SfzDefines {
 public:
  void define(std::string name, std::string value);
  std::size_t size() const { return order_.size(); }

  // Substitutes every define into the line in that order, each on the result of the ones before.
  // Gives the name of the define whose substitution would make the line longer than `limit`
  // bytes (checked from the count of occurrences before the line is built), else nothing.
  std::optional<std::string> substitute(std::string& line, std::uint64_t limit) const;

 private:
  // (longest first, then definition order)
  using Key = std::pair<std::size_t, std::uint64_t>;
  struct Entry {
    std::string name, value;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // The first define at or after `from` whose name occurs in the line. Names all begin with
  // "$", so only the places of "$" in the line are looked up, once per name length.
  std::map<Key, Entry>::const_iterator next_in(const std::string& line, Key from) const;

  std::map<Key, Entry> order_;
  std::unordered_map<std::string, Key, Hash, std::equal_to<>> by_name_;
  std::map<std::size_t, std::size_t> lengths_;  // name length -> how many names have it
  std::uint64_t defined_ = 0;
};

// One expansion, shared by the top file and every file it includes.
struct SfzExpansion {
  std::string text;  // every line ends with one line feed
  SfzDefines defines;
  std::uint32_t include_count = 0;
};

// Expands one file's text into the expansion; `parse_sfz` calls it at depth 0.
Status preprocess_sfz(std::string source, SfzIncludeContext& context, SfzExpansion& expansion, int depth);

// Reads one included file: lists the path first (so a failing include is listed too), then
// resolves it against the SFZ folder and reads it.
Result<std::string> read_sfz_include(SfzIncludeContext& context, const std::string& path);

// "{} makes the instrument longer than Quavelin reads"
std::string longer_than_read_text(std::string_view what);

}  // namespace quav::packs
