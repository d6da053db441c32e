/*
 * Keeps the folders of three collections in one table, told apart by a column that holds the name
 * of the collection's item table. Items point to their folder through folder_id, so removing a
 * folder means either setting its items loose or deleting the listed ones first through their own
 * stores. The SQL runs inside capture, which turns a raised error into a failed result, and take
 * raises the failure of a nested call again.
 */
#include "library/folders.hpp"

#include <algorithm>

#include "library/exercise_store.hpp"
#include "library/library.hpp"
#include "library/presets.hpp"
#include "library/sqlite.hpp"
#include "library/tabs.hpp"

namespace quav::library {

const char* collection_table(Collection c) {
  switch (c) {
    case Collection::Presets: return "metronome_presets";
    case Collection::Tabs: return "tabs";
    case Collection::Exercises: return "exercises";
  }
  // Reached only by a value outside the enumerators, which a cast could make.
  return "tabs";
}

std::optional<Collection> collection_from_name(std::string_view name) {
  if (name == "presets") return Collection::Presets;
  if (name == "tabs") return Collection::Tabs;
  if (name == "exercises") return Collection::Exercises;
  return std::nullopt;
}

// The column order must match the SELECT in list_folders: id, name, created_at.
Folder read_folder_row(Statement& row) { return Folder{row.text(0), row.text(1), row.i64(2)}; }

std::string read_folder_item_id(Statement& row) { return row.text(0); }

LibResult<Folder> insert_folder(const Library& library, Collection collection, std::string_view name) {
  return capture([&] {
    auto clean = trimmed(name);
    // A blank name gets a default here, while rename_folder ignores one and keeps the old name.
    if (clean.empty()) clean = "New Folder";
    Folder folder{new_id(), clean, now_ms()};
    Statement st(library.db(), "INSERT INTO folders (id, library, name, created_at) VALUES (?1, ?2, ?3, ?4)");
    st.bind_all(std::string_view(folder.id), std::string_view(collection_table(collection)),
                std::string_view(folder.name), int_param(folder.created_at));
    st.run();
    return folder;
  });
}

LibResult<std::vector<Folder>> list_folders(const Library& library, Collection collection) {
  return capture([&] {
    // Folders made in the same millisecond are ordered by id; ids grow with time, so the newest
    // still comes first.
    Statement st(library.db(),
                 "SELECT id, name, created_at FROM folders WHERE library = ?1 ORDER BY created_at DESC, id DESC");
    st.bind(1, std::string_view(collection_table(collection)));
    std::vector<Folder> out;
    while (st.step()) out.push_back(read_folder_row(st));
    return out;
  });
}

LibStatus rename_folder(const Library& library, std::string_view id, std::string_view name) {
  return capture([&] {
    auto clean = trimmed(name);
    if (clean.empty()) return;
    Statement st(library.db(), "UPDATE folders SET name = ?2 WHERE id = ?1");
    st.bind_all(id, std::string_view(clean));
    // The row count is not looked at, so an id that names no folder is still a success.
    st.run();
  });
}

LibStatus delete_folder(const Library& library, std::string_view id) {
  return capture([&] {
    // The items are set loose and the folder row goes in one commit, so readers do not see the
    // steps between.
    Transaction tx(library.db());
    for (const char* sql :
         {"UPDATE metronome_presets SET folder_id = NULL WHERE folder_id = ?1",
          "UPDATE tabs SET folder_id = NULL WHERE folder_id = ?1",
          "UPDATE exercises SET folder_id = NULL WHERE folder_id = ?1", "DELETE FROM folders WHERE id = ?1"})
      take(execute_with_id(library.db(), sql, id));
    tx.commit();
  });
}

LibStatus delete_folder_with_items(const Library& library, std::string_view id, const std::vector<std::string>& items) {
  if (items.empty()) return delete_folder(library, id);
  return capture([&] {
    struct Step {
      Collection items;
      LibStatus (*remove)(const Library&, std::string_view);
    };
    const Step steps[] = {{Collection::Presets, &delete_preset},
                          {Collection::Tabs, &delete_tab},
                          {Collection::Exercises, &delete_exercise}};
    // The ids are looked up again by folder, so a listed item that has since moved elsewhere is
    // kept. With items a and b in the folder and only a listed, a is deleted here and b is set
    // loose by delete_folder.
    for (const auto& step : steps)
      for (const auto& item : take(folder_item_ids(library, id, step.items, items))) take(step.remove(library, item));
    take(delete_folder(library, id));
  });
}

LibResult<std::vector<std::string>> folder_item_ids(const Library& library, std::string_view folder_id,
                                                    Collection items, const std::vector<std::string>& wanted) {
  return capture([&] {
    // SQLite binds values but not table names, so the name has to be joined into the text.
    Statement st(library.db(), std::string("SELECT id FROM ") + collection_table(items) + " WHERE folder_id = ?1");
    st.bind(1, folder_id);
    std::vector<std::string> out;
    while (st.step()) {
      auto id = read_folder_item_id(st);
      // The loop runs over rows, so an id listed twice comes out once and an unknown one not at
      // all.
      if (std::find(wanted.begin(), wanted.end(), id) != wanted.end()) out.push_back(std::move(id));
    }
    return out;
  });
}

LibResult<bool> folder_in_collection(const Library& library, std::string_view folder_id, Collection collection) {
  return capture([&] {
    // Both conditions must hold: the id of a tabs folder asked for as Presets gives false.
    Statement st(library.db(), "SELECT 1 FROM folders WHERE id = ?1 AND library = ?2");
    st.bind_all(folder_id, std::string_view(collection_table(collection)));
    return st.step();
  });
}

}  // namespace quav::library
