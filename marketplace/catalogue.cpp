/*
 * Turns the marketplace's catalogue JSON into a checked Catalogue, and a Catalogue back into JSON
 * with a fixed key order. Reading goes through kinds, packs and start sections in that order,
 * because each step checks against the lists before it: a pack needs an available kind, and a
 * section keeps only accepted packs. The record readers throw Unreadable, which is caught for each
 * entry, so a bad entry is dropped and the rest still loads. A missing format, a format other than
 * 1 or an empty list of kinds fails the whole catalogue.
 */
#include "marketplace/catalogue.hpp"

#include <algorithm>
#include <charconv>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "marketplace/records.hpp"

namespace quav::marketplace {

// The position of a name in the array is the enum's value, so the array and the enum must keep the
// same order. content_kind_name relies on the same match in the other direction.
std::optional<ContentKind> parse_content_kind(std::string_view name) {
  for (std::size_t i = 0; i < kContentKindNames.size(); ++i)
    if (kContentKindNames[i] == name) return static_cast<ContentKind>(i);
  return std::nullopt;
}

std::string_view content_kind_name(ContentKind kind) { return kContentKindNames[static_cast<std::size_t>(kind)]; }

bool is_hex_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

std::optional<Version> parse_version(std::string_view text) {
  // A pre-release or build suffix is cut off before parsing, so "1.4.0-beta" gives the same
  // Version as "1.4.0". With no suffix the search returns npos and the whole text stays.
  text = text.substr(0, text.find_first_of("-+"));
  std::uint32_t parts[3];
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    std::string_view piece = text.substr(0, dot);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
    // The piece is all digits by now, so what remains to catch is overflow: 4294967296 does not
    // fit in 32 bits and is refused instead of wrapping to 0.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

MinApp compare_min_app(std::string_view app_version, std::string_view min_app) {
  auto app = parse_version(app_version);
  auto min = parse_version(min_app);
  if (!app || !min) return MinApp::NotVersion;
  return *app < *min ? MinApp::Older : MinApp::NewEnough;
}

namespace {

ContentKind read_kind_name(const RecordReader& r, std::string_view key) {
  auto name = r.text(key);
  auto kind = parse_content_kind(name);
  // fail has to throw here, because the next line dereferences the empty optional otherwise.
  if (!kind) r.fail(key, "unknown variant `" + name + "`");
  return *kind;
}

Kind read_kind(const nlohmann::json& value) {
  RecordReader r(value);
  Kind kind{read_kind_name(r, "id"), r.text("title"), KindStatus::Available, {}};
  auto status = r.text("status");
  if (status == "available")
    kind.status = KindStatus::Available;
  else if (status == "progress")
    kind.status = KindStatus::Progress;
  else
    r.fail("status", "unknown variant `" + status + "`, expected `available` or `progress`");
  kind.blurb = r.text_or("blurb", "");
  return kind;
}

Card read_card(const nlohmann::json& value) {
  RecordReader r(value);
  Card card;
  card.id = r.text("id");
  card.version = r.u32("version");
  card.kind = read_kind_name(r, "kind");
  card.title = r.text("title");
  card.subtitle = r.text_or("subtitle", "");
  card.colour = r.text("colour");
  card.cover = r.text_or_null("cover");
  card.style = r.texts_or_empty("style");
  card.technique = r.texts_or_empty("technique");
  card.level = r.text_or("level", "");
  card.tuning = r.text_or("tuning", "Standard");
  try {
    RecordReader price(r.required("price"));
    card.free = price.boolean("free");
  } catch (const Unreadable& e) {
    // With no price at all, the error comes from required and goes on as it is. With a price
    // present, the fault lies inside it, so the error is raised again under the "price" key.
    if (!r.has("price")) throw;
    r.fail("price", e.what());
  }
  // A missing or null rating leaves the card unrated. Any other value must read in full, or the
  // whole card is unreadable.
  if (const auto* rating = r.optional("rating"); rating && !rating->is_null()) {
    try {
      RecordReader rr(*rating);
      const auto& stars = rr.required("stars");
      auto value = json_f32(stars);
      if (!value) rr.fail("stars", expected(stars, "f32"));
      card.rating = Rating{*value, rr.u32("count")};
    } catch (const Unreadable& e) {
      r.fail("rating", e.what());
    }
  }
  card.min_app = r.text("minApp");
  card.added = r.text_or("added", "");
  // A missing summary is no error at this point: it leaves the list of exercises empty, and
  // card_refusal then turns the card down with its own reason.
  if (const auto* summary = r.optional("summary")) {
    try {
      RecordReader sr(*summary);
      card.summary.exercises = sr.texts("exercises");
      card.summary.text = sr.text_or("text", "");
    } catch (const Unreadable& e) {
      r.fail("summary", e.what());
    }
  }
  return card;
}

// The reason a readable card cannot be offered, or none.
std::optional<std::string> card_refusal(Card& card, const std::vector<Kind>& kinds, std::string_view app_version) {
  // The checks run in order and the first that fails gives the reason, so a card with several
  // faults yields one warning.
  if (!is_lowercase_id(card.id)) return "its id is not lower-case letters, digits and hyphens";
  if (trim_unicode(card.title).empty()) return "no title";
  if (!is_hex_colour(card.colour)) return "its colour " + card.colour + " is not #rrggbb";
  // The kind must be in the list accepted from this same file, so a pack whose kind entry was
  // dropped as unreadable is refused too.
  auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const Kind& k) { return k.id == card.kind; });
  if (kind == kinds.end() || kind->status != KindStatus::Available)
    return "its kind " + std::string(content_kind_name(card.kind)) + " has no packs yet";
  if (!card.free) return "not free, and buying comes later";
  if (card.summary.exercises.empty()) return "no summary: run quavelin-market check";
  switch (compare_min_app(app_version, card.min_app)) {
    case MinApp::NotVersion: return "minApp " + card.min_app + " is not a version";
    // Needing a newer application is no refusal: the card stays in the catalogue with needs_newer
    // set, which card_json passes on.
    case MinApp::Older: card.needs_newer = true; break;
    case MinApp::NewEnough: break;
  }
  return std::nullopt;
}

// An unknown type and an unreadable section both come back as none, and the caller skips them
// without a warning.
std::optional<Section> read_section(const nlohmann::json& value) {
  try {
    RecordReader r(value);
    auto type = r.text("type");
    if (type == "hero") return HeroSection{r.texts("packs")};
    if (type == "row") return RowSection{r.text("title"), r.texts("packs")};
    if (type == "kinds") return KindsSection{};
  } catch (const Unreadable&) {}
  return std::nullopt;
}

const nlohmann::json& list_or_empty(const nlohmann::json& file, const char* key) {
  // The result is a reference, so the fallback array has to be static to outlive the call. A key
  // that holds something other than an array reads as an empty list as well.
  static const nlohmann::json empty = nlohmann::json::array();
  auto it = file.find(key);
  return it != file.end() && it->is_array() ? *it : empty;
}

}  // namespace

MarketResult<Catalogue> read_catalogue_value(const nlohmann::json& file, std::string_view app_version) {
  const std::string path = kCataloguePath;
  const nlohmann::json* format = file.is_object() && file.contains("format") ? &file["format"] : nullptr;
  // A parsed non-negative integer is stored as unsigned, but a value built in code may be signed,
  // hence the sign test. Without it, -1 would convert to 18446744073709551615 below and be
  // reported as needing a newer application. A float such as 1.0 counts as no format.
  if (!format || !format->is_number_integer() ||
      (format->is_number_integer() && !format->is_number_unsigned() && format->get<std::int64_t>() < 0))
    return Err<MarketError>{MarketError::unreadable(path + ": no format")};
  if (format->get<std::uint64_t>() != 1) return Err<MarketError>{MarketError::needs_newer()};

  Catalogue out;
  for (const auto& element : list_or_empty(file, "kinds")) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    // An entry whose id is missing or unknown is passed over without a warning. Only a known kind
    // that then fails to read, or comes twice, gets one.
    if (id == element.end() || !id->is_string() || !parse_content_kind(id->get<std::string>())) continue;
    const std::string name = id->get<std::string>();
    try {
      Kind kind = read_kind(element);
      if (std::any_of(out.kinds.begin(), out.kinds.end(), [&](const Kind& k) { return k.id == kind.id; })) {
        out.warnings.push_back("kind " + name + ": listed twice");
        continue;
      }
      out.kinds.push_back(std::move(kind));
    } catch (const Unreadable& e) {
      out.warnings.push_back("kind " + name + ": " + e.what());
    }
  }
  if (out.kinds.empty()) return Err<MarketError>{MarketError::unreadable(path + ": no kind Quavelin knows")};
  // Kinds end up in the enum's order, whatever order the file lists them in.
  std::stable_sort(out.kinds.begin(), out.kinds.end(), [](const Kind& a, const Kind& b) { return a.id < b.id; });

  std::size_t number = 0;
  for (const auto& element : list_or_empty(file, "packs")) {
    ++number;
    // The label names the pack in warnings: its position counted from 1 until a string id is
    // found. Skipped entries count too, so "#3" is the third element of the file's list.
    std::string label = "#" + std::to_string(number);
    const nlohmann::json* kind = nullptr;
    if (element.is_object()) {
      if (auto id = element.find("id"); id != element.end() && id->is_string()) label = id->get<std::string>();
      if (auto k = element.find("kind"); k != element.end()) kind = &*k;
    }
    if (!kind || !kind->is_string()) {
      out.warnings.push_back("pack " + label + ": no kind");
      continue;
    }
    // A pack of an unknown kind is left out without a warning, unlike one with no kind at all.
    if (!parse_content_kind(kind->get<std::string>())) continue;
    try {
      Card card = read_card(element);
      if (auto refusal = card_refusal(card, out.kinds, app_version)) {
        out.warnings.push_back("pack " + label + ": " + *refusal);
        continue;
      }
      // Only accepted cards are compared, so a refused card does not block a later one with the
      // same id. Among acceptable cards the first one wins.
      if (std::any_of(out.packs.begin(), out.packs.end(), [&](const Card& c) { return c.id == card.id; })) {
        out.warnings.push_back("pack " + label + ": listed twice");
        continue;
      }
      out.packs.push_back(std::move(card));
    } catch (const Unreadable& e) {
      out.warnings.push_back("pack " + label + ": " + e.what());
    }
  }

  // This looks in out.packs, so the sections can be filtered only after the loop over the packs
  // has finished.
  auto accepted = [&](const std::string& id) {
    return std::any_of(out.packs.begin(), out.packs.end(), [&](const Card& c) { return c.id == id; });
  };
  auto keep_accepted = [&](std::vector<std::string>& ids) {
    std::erase_if(ids, [&](auto& id) { return !accepted(id); });
  };
  for (const auto& element : list_or_empty(file, "start")) {
    auto section = read_section(element);
    if (!section) continue;
    if (auto* hero = std::get_if<HeroSection>(&*section)) {
      keep_accepted(hero->packs);
      // The cut to three comes after the filter, so refused packs take up no place: from a, b, c,
      // d with b refused, the hero shows a, c and d.
      if (hero->packs.size() > 3) hero->packs.resize(3);
      if (hero->packs.empty()) continue;
    } else if (auto* row = std::get_if<RowSection>(&*section)) {
      keep_accepted(row->packs);
      if (row->packs.empty()) continue;
    }
    // A kinds section carries no packs and gets here unfiltered, while a hero or row left with
    // none has been dropped above.
    out.start.push_back(std::move(*section));
  }
  return out;
}

MarketResult<Catalogue> read_catalogue(const MarketFetch& fetch, std::string_view app_version) {
  auto file = fetch_market_json(fetch, kCataloguePath);
  if (!file) return Err<MarketError>{std::move(file).error()};
  return read_catalogue_value(*file, app_version);
}

nlohmann::ordered_json card_json(const Card& card) {
  nlohmann::ordered_json j;
  j["id"] = card.id;
  j["version"] = card.version;
  j["kind"] = std::string(content_kind_name(card.kind));
  j["title"] = card.title;
  j["subtitle"] = card.subtitle;
  j["colour"] = card.colour;
  // An unset cover is left out of the object instead of being written as null, and the rating
  // below is treated the same way.
  if (card.cover) j["cover"] = *card.cover;
  j["style"] = card.style;
  j["technique"] = card.technique;
  j["level"] = card.level;
  j["tuning"] = card.tuning;
  j["price"] = {{"free", card.free}};
  if (card.rating) {
    nlohmann::ordered_json rating;
    rating["stars"] = f32_json_number(card.rating->stars);
    rating["count"] = card.rating->count;
    j["rating"] = std::move(rating);
  }
  j["minApp"] = card.min_app;
  j["added"] = card.added;
  nlohmann::ordered_json summary;
  summary["exercises"] = card.summary.exercises;
  summary["text"] = card.summary.text;
  j["summary"] = std::move(summary);
  j["needsNewer"] = card.needs_newer;
  return j;
}

nlohmann::ordered_json catalogue_json(const Catalogue& catalogue) {
  nlohmann::ordered_json out;
  // Creating the array before the loop makes an empty list come out as [] and not as null.
  auto& kinds = out["kinds"] = nlohmann::ordered_json::array();
  for (const auto& k : catalogue.kinds) {
    nlohmann::ordered_json j;
    j["id"] = std::string(content_kind_name(k.id));
    j["title"] = k.title;
    j["status"] = k.status == KindStatus::Available ? "available" : "progress";
    j["blurb"] = k.blurb;
    kinds.push_back(std::move(j));
  }
  // ordered_json keeps its members in a vector, so adding this key can move the earlier ones. The
  // kinds reference must not be used from here on, nor start once "packs" is added.
  auto& start = out["start"] = nlohmann::ordered_json::array();
  for (const auto& s : catalogue.start) {
    nlohmann::ordered_json j;
    if (const auto* hero = std::get_if<HeroSection>(&s)) {
      j["type"] = "hero";
      j["packs"] = hero->packs;
    } else if (const auto* row = std::get_if<RowSection>(&s)) {
      j["type"] = "row";
      j["title"] = row->title;
      j["packs"] = row->packs;
    } else {
      // Whatever is neither hero nor row is written as kinds, so a new section type needs its own
      // branch before this one.
      j["type"] = "kinds";
    }
    start.push_back(std::move(j));
  }
  auto& packs = out["packs"] = nlohmann::ordered_json::array();
  for (const auto& c : catalogue.packs) packs.push_back(card_json(c));
  return out;
}

}  // namespace quav::marketplace
