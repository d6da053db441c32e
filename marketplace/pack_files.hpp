#pragma once
// A pack's exercise files beside its content, the fetch of one of them with its checks, images,
// and the preparation of an addition: every check, then every missing file within 100 MiB, each
// the same bytes the store checked. Nothing here writes; the library's install takes the
// prepared pack.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/exercises.hpp"
#include "marketplace/catalogue.hpp"
#include "marketplace/pack_content.hpp"

namespace quav::marketplace {

inline constexpr std::uint64_t kAddBudget = 100 * kMiB;

struct FileToAdd {
  std::string file;
  std::string name;
  std::string instructions;
  std::uint32_t target = 0;
  std::uint32_t track = 0;
  std::optional<Bars> bars;
  std::vector<std::uint32_t> along;
  library::ExercisePractice practice;
  std::string bytes;
};

struct PackToAdd {
  std::string id;
  std::string title;
  std::uint32_t version = 0;
  std::vector<std::string> items;  // every exercise's file, in content order, those in the library too
  std::vector<FileToAdd> files;    // the exercises not yet in the library, in content order
};

// A plain file name with a Guitar Pro extension.
bool is_exercise_file_name(std::string_view name);
// The text in double quotes, with \" \\ \t \r \n and \u{…} for other characters that do not print.
std::string quoted_item(std::string_view text);
// The text with \t \r \n and \u{…} for the other control characters and for bytes that are not
// UTF-8, so that no name from the market can break, blank or end a log line.
std::string escape_controls(std::string_view text);

Result<std::string, FetchFailure> fetch_pack_file(const MarketFetch& fetch, const Card& card, std::string_view file,
                                                  std::uint64_t cap, FetchWhy why, const FetchProgress& progress = {});
MarketResult<std::string> fetch_exercise_file(const MarketFetch& fetch, const Card& card, std::string_view item,
                                              FetchWhy why, const FetchProgress& progress = {});

using Practices = std::map<std::string, library::ExercisePractice>;

// What the store read of an exercise file when it worked out the file's settings: the add installs
// only these very bytes, since the market may answer the add's fetch with others.
struct CheckedFile {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};
using CheckedFiles = std::map<std::string, CheckedFile>;
std::string sha256_hex(std::string_view bytes);

// `progress` hears of the files' bytes as they come: so far, of all the files to fetch together.
MarketResult<PackToAdd> check_pack_content(const MarketFetch& fetch, const Card& card, std::string_view app_version,
                                           const std::set<std::string>& in_library, const Practices& practices,
                                           const CheckedFiles& checked, const FetchProgress& progress = {});

// PNG, JPEG or WebP, by their first bytes.
bool is_market_image(std::string_view bytes);
// "images/{name}" within 5 MiB, checked to be an image.
MarketResult<std::string> read_market_image(const MarketFetch& fetch, std::string_view name);

}  // namespace quav::marketplace
