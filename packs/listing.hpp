#pragma once
// Finding the packs: every folder directly inside the shipped and the user's packs folders, read
// afresh at every listing. No state, no lock; any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "packs/manifest.hpp"

namespace quav::packs {

struct ListedPack {
  std::filesystem::path folder;
  Result<Pack> result;  // the read pack, or why it is broken
  bool shipped = false;

  const Pack* pack() const { return result.ok() ? &result.value() : nullptr; }
};

// The shipped folder's packs, then the user's, each sorted by path; a pack id belongs to the
// first pack that reads with it. Never fails: a folder that cannot be listed adds nothing.
std::vector<ListedPack> list_packs(const std::optional<std::filesystem::path>& shipped,
                                   const std::optional<std::filesystem::path>& user);

// The next entry of the listing that is a folder (links followed) and whose name does not begin
// with "."; none when the listing is done.
std::optional<std::filesystem::path> next_pack_folder(std::filesystem::directory_iterator& listing);

// The files one instrument is made of, relative to the pack folder: its SFZ file, what that
// includes, then each region's sample (repeats kept).
Result<std::vector<std::filesystem::path>> pack_files(const Pack& pack, std::size_t instrument);

// The first listed pack that reads with this id.
const Pack* find_listed_pack(const std::vector<ListedPack>& packs, std::string_view id);

// The answer of `packs_index`: one entry per listed pack, broken ones included.
nlohmann::ordered_json packs_index_json(const std::vector<ListedPack>& packs);

}  // namespace quav::packs
