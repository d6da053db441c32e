/*
 * Turns the block lists of the market's JSON pages into typed blocks, and typed blocks back into
 * JSON. A page reader fetches a file, takes its list through blocks_of and hands the entries one
 * by one to a block reader, which answers nullopt for an entry it cannot use. So a failed fetch or
 * parse fails the page, while a bad block merely drops out of it. The writers build ordered JSON,
 * whose keys come out in the order they are assigned.
 */
#include "marketplace/pages.hpp"

#include <optional>

namespace quav::marketplace {

namespace {

// Null stands both for an absent key and for a value that is not a string. The pointer leads into
// `block`, so it is good only as long as that value lives.
const nlohmann::json* string_member(const nlohmann::json& block, const char* key) {
  auto it = block.find(key);
  return it != block.end() && it->is_string() ? &*it : nullptr;
}

std::optional<std::string> block_type(const nlohmann::json& block) {
  if (!block.is_object()) return std::nullopt;
  const auto* type = string_member(block, "type");
  if (!type) return std::nullopt;
  return type->get<std::string>();
}

// Title and text are demanded before the type is looked at, so a note without text is dropped just
// like a hero without a label. A label on a note is ignored.
std::optional<KindBlock> read_kind_block(const nlohmann::json& block) {
  auto type = block_type(block);
  if (!type) return std::nullopt;
  const auto* title = string_member(block, "title");
  const auto* text = string_member(block, "text");
  if (!title || !text) return std::nullopt;
  if (*type == "hero") {
    const auto* label = string_member(block, "label");
    if (!label) return std::nullopt;
    return KindBlock{KindBlock::Type::Hero, label->get<std::string>(), title->get<std::string>(),
                     text->get<std::string>()};
  }
  if (*type == "note") return KindBlock{KindBlock::Type::Note, {}, title->get<std::string>(), text->get<std::string>()};
  return std::nullopt;
}

std::optional<PageBlock> read_page_block(const nlohmann::json& block) {
  auto type = block_type(block);
  if (!type) return std::nullopt;
  if (*type == "hero") return PageBlock{PageBlock::Type::Hero, {}};
  if (*type == "inside") return PageBlock{PageBlock::Type::Inside, {}};
  if (*type == "facts") return PageBlock{PageBlock::Type::Facts, {}};
  if (*type == "more") return PageBlock{PageBlock::Type::More, {}};
  if (*type == "text") {
    const auto* markdown = string_member(block, "markdown");
    if (!markdown) return std::nullopt;
    return PageBlock{PageBlock::Type::Text, markdown->get<std::string>()};
  }
  return std::nullopt;
}

// Answers by reference: into `file`, which the caller must keep alive while it loops, or to a
// static empty array, so that a page without a usable list reads as one with no blocks.
const nlohmann::json& blocks_of(const nlohmann::json& file) {
  static const nlohmann::json none = nlohmann::json::array();
  if (!file.is_object()) return none;
  auto it = file.find("blocks");
  return it != file.end() && it->is_array() ? *it : none;
}

}  // namespace

std::vector<KindBlock> read_kind_blocks(const nlohmann::json& blocks) {
  std::vector<KindBlock> out;
  if (!blocks.is_array()) return out;
  for (const auto& b : blocks)
    if (auto block = read_kind_block(b)) out.push_back(std::move(*block));
  return out;
}

MarketResult<std::vector<KindBlock>> read_kind_page(const MarketFetch& fetch, ContentKind kind) {
  auto file = fetch_market_json(fetch, "kinds/" + std::string(content_kind_name(kind)) + ".json");
  if (!file) return Err<MarketError>{std::move(file).error()};
  return read_kind_blocks(blocks_of(*file));
}

MarketResult<PackPageContent> read_pack_page(const MarketFetch& fetch, const Card& card) {
  auto file = fetch_market_json(fetch, "packs/" + card.id + "/page.json");
  if (!file) return Err<MarketError>{std::move(file).error()};
  PackPageContent page;
  for (const auto& b : blocks_of(*file))
    if (auto block = read_page_block(b)) page.blocks.push_back(std::move(*block));
  // Asked for only after page.json has been read, so when that file fails, its error is the one
  // returned.
  auto lines = read_pack_lines(fetch, card);
  if (!lines) return Err<MarketError>{std::move(lines).error()};
  page.lines = std::move(*lines);
  return page;
}

nlohmann::ordered_json kind_page_json(const std::vector<KindBlock>& blocks) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& b : blocks) {
    nlohmann::ordered_json j;
    if (b.type == KindBlock::Type::Hero) {
      j["type"] = "hero";
      j["label"] = b.label;
    } else {
      j["type"] = "note";
    }
    j["title"] = b.title;
    j["text"] = b.text;
    list.push_back(std::move(j));
  }
  nlohmann::ordered_json inner;
  inner["blocks"] = std::move(list);
  nlohmann::ordered_json out;
  out["kind"] = std::move(inner);
  return out;
}

nlohmann::ordered_json pack_page_json(const PackPageContent& page) {
  // Indexed by the enumerator's value, so the names must stand in the order PageBlock::Type
  // declares them: Inside is 2 and gives "inside". A type added to the enum needs its name at the
  // same place here.
  static constexpr const char* kNames[] = {"hero", "text", "inside", "facts", "more"};
  auto list = nlohmann::ordered_json::array();
  for (const auto& b : page.blocks) {
    nlohmann::ordered_json j;
    j["type"] = kNames[static_cast<int>(b.type)];
    if (b.type == PageBlock::Type::Text) j["markdown"] = b.markdown;
    list.push_back(std::move(j));
  }
  nlohmann::ordered_json inner;
  inner["blocks"] = std::move(list);
  inner["exercises"] = pack_lines_json(page.lines);
  nlohmann::ordered_json out;
  out["pack"] = std::move(inner);
  return out;
}

}  // namespace quav::marketplace
