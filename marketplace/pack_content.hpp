#pragma once
// A pack's content file "packs/{id}/{version}/pack.json": its exercises, checked to belong to the
// card it was fetched for, and the lines the front end shows of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "marketplace/catalogue.hpp"
#include "marketplace/fetch.hpp"

namespace quav::marketplace {

struct Bars {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

struct PackExercise {
  std::string name;
  std::string instructions;
  std::uint32_t target = 0;
  std::uint32_t track = 0;
  std::optional<Bars> bars;
  std::vector<std::uint32_t> along;
  std::string file;  // the Guitar Pro file beside pack.json, and the exercise's key in the pack
};

struct PackContent {
  std::string id;
  std::uint32_t version = 0;
  std::vector<PackExercise> exercises;
};

struct PackLine {
  std::string name;
  std::uint32_t target = 0;
  std::string item;
  std::optional<Bars> bars;
  std::uint32_t track = 0;
  std::vector<std::uint32_t> along;
};

std::string pack_folder(const Card& card);  // "packs/{id}/{version}"

MarketResult<PackContent> read_pack_content(const MarketFetch& fetch, const Card& card, FetchWhy why);
// The content read with why plain, one line per exercise in its order.
MarketResult<std::vector<PackLine>> read_pack_lines(const MarketFetch& fetch, const Card& card);

nlohmann::ordered_json pack_line_json(const PackLine& line);
nlohmann::ordered_json pack_lines_json(const std::vector<PackLine>& lines);

// A name that can stand as one file in a folder: not empty, not beginning with ".", without "/",
// "\", a drive prefix, NUL or any other C0 control character (a NUL would cut the name short at
// the system call and name another file).
bool is_plain_file_name(std::string_view name);

}  // namespace quav::marketplace
