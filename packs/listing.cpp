/*
 * Walks the pack folders and turns them into listed entries, file lists and a JSON index. Each
 * folder passes through next_pack_folder, a sort and read_pack; a failed read stays in the list
 * with its error, so the index can show it while lookups by id pass over it. Order carries
 * meaning, since the first entry to claim an id keeps it. The pointer from find_listed_pack leads
 * into the caller's vector and lasts only while that is left unchanged.
 */
#include "packs/listing.hpp"

#include <algorithm>
#include <unordered_set>

#include "packs/paths.hpp"

namespace quav::packs {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

// Moves the caller's iterator, so repeated calls go through the folder once. An entry whose status
// cannot be read is skipped and does not end the listing.
std::optional<fs::path> next_pack_folder(fs::directory_iterator& listing) {
  std::error_code ec;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path path = listing->path();
    if (path.filename().native().starts_with(".")) continue;
    std::error_code st_ec;
    const fs::file_status st = fs::status(path, st_ec);
    if (st_ec || !fs::is_directory(st)) continue;
    // Steps past the folder before returning it, or the next call would find it again. If the step
    // fails, the iterator is set to the end: this folder still counts and the next call returns
    // none.
    listing.increment(ec);
    if (ec) listing = fs::directory_iterator();
    return path;
  }
  return std::nullopt;
}

namespace {

// Directory order is unspecified; without the sort, which of two packs with one id wins could
// vary.
std::vector<fs::path> pack_folders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  if (ec) return out;
  while (auto next = next_pack_folder(listing)) out.push_back(std::move(*next));
  // Names in one folder compare by their bytes: UTF-8 byte order is code-point order.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

// Starting from an array makes an empty list come out as [] and not null.
OJson strings(const std::vector<std::string>& list) {
  OJson out = OJson::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

}  // namespace

std::vector<ListedPack> list_packs(const std::optional<fs::path>& shipped, const std::optional<fs::path>& user) {
  std::vector<ListedPack> out;
  std::unordered_set<std::string> ids;
  for (const auto& [folder, is_shipped] : {std::pair{&shipped, true}, std::pair{&user, false}}) {
    if (!*folder) continue;
    for (fs::path& path : pack_folders(**folder)) {
      auto read = read_pack(path);
      // Only a pack that reads claims its id, so a broken one blocks nobody. If a shipped and a
      // user pack share an id, the user's is listed as broken.
      if (read && !ids.insert(read->id).second) read = err("Another pack has the id \"" + read->id + "\"");
      out.push_back(ListedPack{std::move(path), std::move(read), is_shipped});
    }
  }
  return out;
}

Result<std::vector<fs::path>> pack_files(const Pack& pack, std::size_t instrument) {
  // The three lists run in parallel by instrument, so the index must lie within each.
  if (instrument >= pack.instruments.size() || instrument >= pack.parsed_sfz.size() ||
      instrument >= pack.included.size())
    return err("No such instrument");
  auto sfz = resolve_in_pack({}, pack.instruments[instrument].sfz);
  if (!sfz) return Err{std::move(sfz).error()};
  // The SFZ path is resolved from the pack folder, but includes and samples from the SFZ file's
  // own folder. One path that does not resolve fails the whole list.
  const fs::path base = folder_of(*sfz);
  std::vector<fs::path> out{*sfz};
  for (const std::string& inc : pack.included[instrument]) {
    auto p = resolve_in_pack(base, inc);
    if (!p) return Err{std::move(p).error()};
    out.push_back(std::move(*p));
  }
  for (const SfzRegion& r : pack.parsed_sfz[instrument].regions) {
    auto p = resolve_in_pack(base, r.sample);
    if (!p) return Err{std::move(p).error()};
    out.push_back(std::move(*p));
  }
  return out;
}

const Pack* find_listed_pack(const std::vector<ListedPack>& packs, std::string_view id) {
  for (const ListedPack& l : packs)
    if (const Pack* p = l.pack(); p && p->id == id) return p;
  return nullptr;
}

OJson packs_index_json(const std::vector<ListedPack>& packs) {
  OJson out = OJson::array();
  for (const ListedPack& l : packs) {
    const std::string folder = last_name_text(l.folder);
    OJson e;
    e["folder"] = folder;
    if (const Pack* p = l.pack()) {
      e["id"] = p->id;
      e["name"] = p->name;
      e["version"] = p->version;
      e["licence"] = p->licence;
      e["credits"] = strings(p->credits);
      e["shipped"] = l.shipped;
      OJson instruments = OJson::array();
      for (const Instrument& in : p->instruments)
        instruments.push_back(OJson{{"id", in.id}, {"name", in.name}, {"role", in.role}, {"uses", strings(in.uses)}});
      e["instruments"] = std::move(instruments);
      OJson tones = OJson::array();
      for (const Tone& t : p->tones) tones.push_back(OJson{{"id", t.id}, {"name", t.name}, {"use", t.use}});
      e["tones"] = std::move(tones);
      e["broken"] = nullptr;
    } else {
      // A broken pack has the same keys as a good one, with its folder name for a name; `broken`
      // is null only for packs that read.
      e["id"] = nullptr;
      e["name"] = folder;
      e["version"] = "";
      e["licence"] = "";
      e["credits"] = OJson::array();
      e["shipped"] = l.shipped;
      e["instruments"] = OJson::array();
      e["tones"] = OJson::array();
      e["broken"] = l.result.error();
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace quav::packs
