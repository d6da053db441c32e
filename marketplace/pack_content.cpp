/*
 * Reads a pack's pack.json into typed exercises and cuts them down to the lines the front end
 * shows. read_pack_content fetches the JSON, lets read_content and read_exercise pull out the
 * fields, and turns an Unreadable exception into a MarketError that names the file. The content is
 * handed out only once its id and version match the card, and read_pack_lines builds on that
 * result.
 */
#include "marketplace/pack_content.hpp"

#include <algorithm>

#include "marketplace/records.hpp"

namespace quav::marketplace {

// Card id "blues" at version 3 gives "packs/blues/3"; callers add the "/" before a file name.
std::string pack_folder(const Card& card) { return "packs/" + card.id + "/" + std::to_string(card.version); }

namespace {

PackExercise read_exercise(const nlohmann::json& value) {
  RecordReader r(value);
  PackExercise e;
  e.name = r.text("name");
  e.instructions = r.text_or("instructions", "");
  e.target = r.u32("target");
  e.track = r.u32_or("track", 0);
  // A missing "bars" and a null one both leave e.bars empty.
  if (const auto* bars = r.optional("bars"); bars && !bars->is_null()) {
    try {
      RecordReader br(*bars);
      e.bars = Bars{br.u32("first"), br.u32("last")};
    } catch (const Unreadable& err) {
      r.fail("bars", err.what());
    }
  }
  e.along = r.u32s_or_empty("along");
  e.file = r.text("file");
  return e;
}

PackContent read_content(const nlohmann::json& value) {
  RecordReader r(value);
  PackContent content;
  content.id = r.text("id");
  content.version = r.u32("version");
  const auto& exercises = r.required("exercises");
  if (!exercises.is_array()) r.fail("exercises", expected(exercises, "a sequence"));
  std::size_t index = 0;
  for (const auto& e : exercises) {
    try {
      content.exercises.push_back(read_exercise(e));
    } catch (const Unreadable& err) {
      // The index counts from 0, so trouble in the third exercise reads "item 2: ...".
      r.fail("exercises", "item " + std::to_string(index) + ": " + err.what());
    }
    ++index;
  }
  return content;
}

}  // namespace

MarketResult<PackContent> read_pack_content(const MarketFetch& fetch, const Card& card, FetchWhy why) {
  const std::string path = pack_folder(card) + "/pack.json";
  auto file = fetch_market_json(fetch, path, why);
  if (!file) return Err<MarketError>{std::move(file).error()};
  PackContent content;
  try {
    content = read_content(*file);
  } catch (const Unreadable& e) {
    return Err<MarketError>{MarketError::unreadable(path + ": " + e.what())};
  }
  if (content.id != card.id || content.version != card.version)
    return Err<MarketError>{
        MarketError::unreadable(path + ": is " + content.id + " " + std::to_string(content.version))};
  return content;
}

MarketResult<std::vector<PackLine>> read_pack_lines(const MarketFetch& fetch, const Card& card) {
  auto content = read_pack_content(fetch, card, FetchWhy::Plain);
  if (!content) return Err<MarketError>{std::move(content).error()};
  std::vector<PackLine> lines;
  // Name, file and along are moved out of the local content, which must not be read afterwards.
  for (auto& e : content->exercises)
    lines.push_back({std::move(e.name), e.target, std::move(e.file), e.bars, e.track, std::move(e.along)});
  return lines;
}

nlohmann::ordered_json pack_line_json(const PackLine& line) {
  nlohmann::ordered_json j;
  j["name"] = line.name;
  j["target"] = line.target;
  j["item"] = line.item;
  // "bars" and "along" are left out when there is nothing to say, whereas "track" is written even
  // when 0.
  if (line.bars) j["bars"] = {{"first", line.bars->first}, {"last", line.bars->last}};
  j["track"] = line.track;
  if (!line.along.empty()) j["along"] = line.along;
  return j;
}

nlohmann::ordered_json pack_lines_json(const std::vector<PackLine>& lines) {
  // Starting from an explicit array makes an empty list come out as [] and not null.
  auto out = nlohmann::ordered_json::array();
  for (const auto& line : lines) out.push_back(pack_line_json(line));
  return out;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
  // be taken for control characters.
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }))
    return false;
  const bool drive =
      name.size() >= 2 && name[1] == ':' && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  return !drive;
}

}  // namespace quav::marketplace
