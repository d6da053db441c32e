#pragma once
// "catalogue.json": the content kinds, one card per pack and the start page's sections. Lenient
// item by item (a kind or card it cannot use is left out with a warning), strict about the file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "marketplace/fetch.hpp"

namespace quav::marketplace {

enum class ContentKind : std::uint8_t { Exercises, Routines, ChordProgressions, DrumBeats };
inline constexpr std::array<std::string_view, 4> kContentKindNames = {"exercises", "routines", "chord-progressions",
                                                                      "drum-beats"};
std::optional<ContentKind> parse_content_kind(std::string_view name);
std::string_view content_kind_name(ContentKind kind);

enum class KindStatus : std::uint8_t { Available, Progress };

struct Kind {
  ContentKind id;
  std::string title;
  KindStatus status;
  std::string blurb;
};

struct Rating {
  float stars = 0;
  std::uint32_t count = 0;
};

struct Summary {
  std::vector<std::string> exercises;
  std::string text;
};

struct Card {
  std::string id;
  std::uint32_t version = 0;
  ContentKind kind = ContentKind::Exercises;
  std::string title;
  std::string subtitle;
  std::string colour;
  std::optional<std::string> cover;
  std::vector<std::string> style;
  std::vector<std::string> technique;
  std::string level;
  std::string tuning = "Standard";
  bool free = false;
  std::optional<Rating> rating;
  std::string min_app;
  std::string added;
  Summary summary;
  bool needs_newer = false;  // set by the reader: the running application is older than min_app
};

struct HeroSection {
  std::vector<std::string> packs;
};
struct RowSection {
  std::string title;
  std::vector<std::string> packs;
};
struct KindsSection {};
using Section = std::variant<HeroSection, RowSection, KindsSection>;

struct Catalogue {
  std::vector<Kind> kinds;  // in content-kind order, each kind at most once
  std::vector<Card> packs;  // in file order
  std::vector<Section> start;
  std::vector<std::string> warnings;  // one per kind or card left out with a warning, in the order met
};

inline constexpr const char* kCataloguePath = "catalogue.json";

// Fetches and reads "catalogue.json"; keeps nothing and logs nothing.
MarketResult<Catalogue> read_catalogue(const MarketFetch& fetch, std::string_view app_version);
// The same on a value already parsed.
MarketResult<Catalogue> read_catalogue_value(const nlohmann::json& file, std::string_view app_version);

bool is_hex_colour(std::string_view text);

struct Version {
  std::uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};
// Three dot-separated runs of digits, each within 32 bits; anything after a "-" or "+" is ignored.
std::optional<Version> parse_version(std::string_view text);

enum class MinApp : std::uint8_t { NewEnough = 0, Older = 1, NotVersion = 2 };
MinApp compare_min_app(std::string_view app_version, std::string_view min_app);

// The catalogue as the front end receives it (the warnings stay in the back end).
nlohmann::ordered_json catalogue_json(const Catalogue& catalogue);
nlohmann::ordered_json card_json(const Card& card);

}  // namespace quav::marketplace
