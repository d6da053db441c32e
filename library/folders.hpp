#pragma once
// Folders of the three collections that have them; folders do not nest.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/error.hpp"

namespace quav::library {

class Statement;
struct Library;

enum class Collection { Presets, Tabs, Exercises };
// The stored value of `folders.library`, which is also the name of the collection's item table.
// Table names in SQL text come only from here.
const char* collection_table(Collection c);
// "presets", "tabs" or "exercises", as the commands name them.
std::optional<Collection> collection_from_name(std::string_view name);

struct Folder {
  std::string id;
  std::string name;
  std::int64_t created_at = 0;
  bool operator==(const Folder&) const = default;
};

// A collection's items and its folders, as the collection's list answers them.
template <class T>
struct WithFolders {
  std::vector<T> items;
  std::vector<Folder> folders;
  bool operator==(const WithFolders&) const = default;
};

Folder read_folder_row(Statement& row);
std::string read_folder_item_id(Statement& row);

LibResult<Folder> insert_folder(const Library& library, Collection collection, std::string_view name);
LibResult<std::vector<Folder>> list_folders(const Library& library, Collection collection);
LibStatus rename_folder(const Library& library, std::string_view id, std::string_view name);
LibStatus delete_folder(const Library& library, std::string_view id);
// Deletes the named items that lie in the folder (presets, then tabs, then exercises, each with
// its own delete), then the folder; no items is delete_folder. There is no transaction around the
// whole: the first failure ends it, and what was deleted before stays deleted.
LibStatus delete_folder_with_items(const Library& library, std::string_view id, const std::vector<std::string>& items);
// The wanted ids that are items of the folder in the collection's table, in row order.
LibResult<std::vector<std::string>> folder_item_ids(const Library& library, std::string_view folder_id,
                                                    Collection items, const std::vector<std::string>& wanted);
// Whether the id names a folder of the collection.
LibResult<bool> folder_in_collection(const Library& library, std::string_view folder_id, Collection collection);

// The items a list read, then the collection's folders; a failed list reads no folders.
template <class T>
LibResult<WithFolders<T>> add_folders(const Library& library, LibResult<std::vector<T>> items, Collection collection) {
  if (!items.ok()) return fail(std::move(items).error());
  auto folders = list_folders(library, collection);
  if (!folders.ok()) return fail(std::move(folders).error());
  return WithFolders<T>{std::move(items).value(), std::move(folders).value()};
}

}  // namespace quav::library
