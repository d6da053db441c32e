/*
 * Groups the stored exercises by the pack they came from, and installs a pack by adding just the
 * exercises whose items the library does not hold yet. An install first reads the rows already
 * present, picks a folder and builds the records, all before a file is written. It then writes the
 * files and inserts the rows in one transaction. The list of written files is shared between the
 * two install functions, so that the outer one can remove them when the inner one fails.
 */
#include "library/packs.hpp"

#include <algorithm>
#include <unordered_map>

#include "library/exercise_store.hpp"
#include "library/files.hpp"
#include "library/folders.hpp"
#include "library/library.hpp"
#include "library/sqlite.hpp"

namespace quav::library {

LibResult<std::vector<PackItems>> list_library_pack_items(const Library& library) {
  return capture([&] {
    Statement st(library.db(),
                 "SELECT DISTINCT pack_id, pack_item FROM exercises\n"
                 "                 WHERE pack_id IS NOT NULL ORDER BY pack_id, pack_item");
    std::vector<PackItems> out;
    while (st.step()) {
      auto pack = st.text(0);
      auto item = st.text(1);
      // The ordering by pack_id puts a pack's rows next to each other, so comparing with the last
      // group is enough: rows (a,x), (a,y), (b,x) give a with two items and b with one.
      if (out.empty() || out.back().pack_id != pack) out.push_back({std::move(pack), {}});
      out.back().items.push_back(std::move(item));
    }
    return out;
  });
}

namespace {

// The checks both halves repeat: the size and a Guitar Pro extension.
std::string checked_extension(const PackInstallExercise& e) {
  if (e.bytes.size() > kMaxFileBytes) raise(LibraryErrorKind::TooLarge);
  auto ext = lowercase_extension(e.file);
  if (!ext) raise(LibraryErrorKind::ExerciseOutOfRange);
  return *ext;
}

}  // namespace

LibResult<std::string> install_pack_transaction(const Library& library, const std::string& title,
                                                const std::optional<std::string>& folder_id,
                                                std::vector<std::pair<const PackInstallExercise*, Exercise>>& records,
                                                std::vector<StagedFile>& written) {
  return capture([&] {
    for (auto& [source, record] : records) {
      auto name = record.id + "." + checked_extension(*source);
      take(make_folder(library.exercises_folder));
      // Recorded file by file, so after a failure part way through the caller still sees the ones
      // already written.
      written.push_back(take(write_marked_file(source->bytes, library.exercises_folder, name)));
      record.file_name = name;
    }
    Transaction tx(library.db());
    // A new folder is inserted inside the transaction, so it is committed together with its
    // exercises.
    auto folder = folder_id ? *folder_id : take(insert_folder(library, Collection::Exercises, title)).id;
    for (auto& [source, record] : records) {
      record.folder_id = folder;
      take(insert_exercise(library, record));
    }
    tx.commit();
    return folder;
  });
}

LibResult<PackInstalled> install_pack_exercises(const Library& library, const PackInstall& pack) {
  return capture([&] {
    std::unordered_map<std::string, std::optional<std::string>> present;
    {
      Statement st(library.db(), "SELECT pack_item, folder_id FROM exercises WHERE pack_id = ?1");
      st.bind(1, std::string_view(pack.pack_id));
      while (st.step()) {
        auto item = st.text(0);
        // An item without a folder still counts as present; it just cannot decide the folder
        // below.
        present[item] = st.opt_text(1);
      }
    }
    if (pack.exercises.empty()) raise(LibraryErrorKind::PackInLibrary);
    std::vector<const PackInstallExercise*> kept;
    // Walks backwards, so the pack's last missing exercise is inserted first.
    for (auto it = pack.exercises.rbegin(); it != pack.exercises.rend(); ++it)
      if (!present.count(it->file)) kept.push_back(&*it);
    if (kept.empty()) raise(LibraryErrorKind::PackInLibrary);

    std::optional<std::string> folder;
    // The first item in pack order that sits in a folder decides: if item 1 has none and item 2 is
    // in F, the new exercises join F.
    for (const auto& item : pack.items) {
      auto it = present.find(item);
      if (it != present.end() && it->second) {
        folder = it->second;
        break;
      }
    }

    std::vector<std::pair<const PackInstallExercise*, Exercise>> records;
    for (const auto* e : kept) {
      if (!std::holds_alternative<TabContent>(e->fields.content)) raise(LibraryErrorKind::ExerciseOutOfRange);
      // Run here for its errors alone, so a bad exercise stops the install before any file is
      // written.
      checked_extension(*e);
      auto place = std::find(pack.items.begin(), pack.items.end(), e->file);
      if (place == pack.items.end()) raise(LibraryErrorKind::ExerciseOutOfRange);
      // The position counts from 1 over the whole pack, not just the kept exercises: the third
      // item gets 3 even if it is installed alone.
      ExercisePack ref{pack.pack_id, pack.version, e->file, static_cast<std::uint32_t>(place - pack.items.begin() + 1)};
      records.emplace_back(e, take(new_exercise_record(e->fields, ref)));
    }

    // The files keep their markers until the rows are in, or until they are removed again.
    std::vector<StagedFile> written;
    auto folder_id = install_pack_transaction(library, pack.title, folder, records, written);
    if (!folder_id.ok()) {
      for (const auto& file : written) remove_exercise_file(library, file.name);
      raise(std::move(folder_id).error());
    }
    // The count covers the exercises added now, not those already present.
    return PackInstalled{std::move(folder_id).value(), records.size()};
  });
}

}  // namespace quav::library
