#pragma once
// The page of a content kind in preparation ("kinds/{kind}.json") and the page of a pack
// ("packs/{id}/page.json"): lists of blocks, each left out silently when it cannot be read.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "marketplace/catalogue.hpp"
#include "marketplace/pack_content.hpp"

namespace quav::marketplace {

struct KindBlock {
  enum class Type { Hero, Note } type;
  std::string label;  // hero only
  std::string title;
  std::string text;
};

struct PageBlock {
  enum class Type { Hero, Text, Inside, Facts, More } type;
  std::string markdown;  // text only
};

struct PackPageContent {
  std::vector<PageBlock> blocks;
  std::vector<PackLine> lines;
};

// The "blocks" member of a kind page (anything but a list gives none). Never fails.
std::vector<KindBlock> read_kind_blocks(const nlohmann::json& blocks);
// Fetches "kinds/{kind}.json" and reads its blocks.
MarketResult<std::vector<KindBlock>> read_kind_page(const MarketFetch& fetch, ContentKind kind);
// The page's blocks, then the pack's lines; either failing fails the page.
MarketResult<PackPageContent> read_pack_page(const MarketFetch& fetch, const Card& card);

nlohmann::ordered_json kind_page_json(const std::vector<KindBlock>& blocks);
nlohmann::ordered_json pack_page_json(const PackPageContent& page);

}  // namespace quav::marketplace
