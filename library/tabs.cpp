/*
 * Keeps each tab as a database row plus a file in the Tabs folder, with track volumes and sounds
 * in side tables matched by tab id. Reading fills a Tab from its row and then attaches the side
 * rows. An import checks its input, copies the file under a marker, links it to a free name and
 * only then inserts the row; a delete marks the file, removes the row and then the file. A process
 * that stops midway thus leaves a marker the sweep can judge against the rows.
 */
#include "library/tabs.hpp"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "base/utf8.hpp"
#include "library/files.hpp"
#include "library/library.hpp"
#include "library/sqlite.hpp"
#include "library/text.hpp"

namespace quav::library {
namespace fs = std::filesystem;

namespace {

// Where each field's column is in a "SELECT * FROM tabs" row, found once per statement.
struct TabColumns {
  // Raises if the row lacks one of these columns. The positions hold only for the statement they
  // were looked up on.
  explicit TabColumns(Statement& row)
      : id(row.column("id")),
        folder_id(row.column("folder_id")),
        title(row.column("title")),
        artist(row.column("artist")),
        file_name(row.column("file_name")),
        favorite(row.column("favorite")),
        created_at(row.column("created_at")),
        last_played_at(row.column("last_played_at")),
        shown_track(row.column("shown_track")),
        speed_percent(row.column("speed_percent")),
        count_in(row.column("count_in")),
        click(row.column("click")),
        loop_on(row.column("loop_on")),
        loop_first_bar(row.column("loop_first_bar")),
        loop_last_bar(row.column("loop_last_bar")),
        click_volume(row.column("click_volume")),
        notes(row.column("notes")),
        retuning(row.column("retuning")) {}
  int id, folder_id, title, artist, file_name, favorite, created_at, last_played_at, shown_track, speed_percent,
      count_in, click, loop_on, loop_first_bar, loop_last_bar, click_volume, notes, retuning;
};

// Fills what the tabs table holds; the track volumes and sounds stay empty for the caller to
// attach.
Tab read_tab_row(Statement& row, const TabColumns& c) {
  Tab t;
  t.id = row.text(c.id);
  t.folder_id = row.opt_text(c.folder_id);
  t.title = row.text(c.title);
  t.artist = row.text(c.artist);
  t.file_name = row.text(c.file_name);
  t.favorite = row.flag(c.favorite);
  t.created_at = row.i64(c.created_at);
  t.last_played_at = row.opt_i64(c.last_played_at);
  t.shown_track = row.opt_u32(c.shown_track);
  t.practice.speed_percent = row.u32(c.speed_percent);
  t.practice.count_in = row.flag(c.count_in);
  t.practice.click = row.flag(c.click);
  t.practice.loop_on = row.flag(c.loop_on);
  auto first = row.opt_u32(c.loop_first_bar);
  auto last = row.opt_u32(c.loop_last_bar);
  // A loop needs both ends, so a row with only one of them reads as having no loop bars.
  if (first && last) t.practice.loop_bars = std::make_pair(*first, *last);
  t.practice.click_volume = row.u32(c.click_volume);
  t.notes = row.text(c.notes);
  t.retuning = read_retuning_column(row, c.retuning);
  return t;
}

// The four queries double as cache keys, so list_tabs and the side-table readers share the same
// prepared statements. read_volume and read_sound go by column position, so the order after SELECT
// must not change.
constexpr const char* kAllVolumes = "SELECT tab_id, track, percent FROM tab_track_volumes ORDER BY tab_id, track";
constexpr const char* kOneTabVolumes =
    "SELECT tab_id, track, percent FROM tab_track_volumes WHERE tab_id = ?1 ORDER BY tab_id, track";
constexpr const char* kAllSounds = "SELECT tab_id, track, sound, program FROM tab_track_sounds ORDER BY tab_id, track";
constexpr const char* kOneTabSounds =
    "SELECT tab_id, track, sound, program FROM tab_track_sounds WHERE tab_id = ?1 ORDER BY tab_id, track";

// The pair is track first, then percent, the order unique_tracks and set_tab_practice rely on.
TrackVolume read_volume(Statement& st) { return {st.u32(1), st.u32(2)}; }

TrackSound read_sound(Statement& st) {
  TrackSound s;
  s.track = st.u32(1);
  // Another program's sound name reads as no sound, so one odd row never hides the list.
  if (auto name = st.opt_text(2)) s.sound = sound_name_from(*name);
  s.program = st.opt_u8(3);
  return s;
}

}  // namespace

// Looks the columns up anew on each call, which suits a single row; list_tabs does it once for the
// whole list.
Tab read_tab_row(Statement& row) { return read_tab_row(row, TabColumns(row)); }

// Without an id this reads the volumes of all tabs. A tab that has none gets no entry, so callers
// must look it up with find.
LibResult<std::unordered_map<std::string, std::vector<TrackVolume>>> read_tab_track_volumes(
    const Library& library, const std::optional<std::string>& id) {
  return capture([&] {
    Statement st(library.db(), library.statements, id ? kOneTabVolumes : kAllVolumes);
    if (id) st.bind(1, std::string_view(*id));
    std::unordered_map<std::string, std::vector<TrackVolume>> out;
    while (st.step()) {
      auto& volumes = out[st.text(0)];
      volumes.push_back(read_volume(st));
    }
    return out;
  });
}

LibResult<std::unordered_map<std::string, std::vector<TrackSound>>> read_tab_track_sounds(
    const Library& library, const std::optional<std::string>& id) {
  return capture([&] {
    Statement st(library.db(), library.statements, id ? kOneTabSounds : kAllSounds);
    if (id) st.bind(1, std::string_view(*id));
    std::unordered_map<std::string, std::vector<TrackSound>> out;
    while (st.step()) {
      auto& sounds = out[st.text(0)];
      sounds.push_back(read_sound(st));
    }
    return out;
  });
}

LibResult<std::vector<Tab>> list_tabs(const Library& library) {
  return capture([&] {
    std::vector<Tab> out;
    {
      // Sized once: growing a list of thousands of records moves each of them several times.
      Statement count(library.db(), library.statements, "SELECT count(*) FROM tabs");
      // The count only sizes the vector; the list itself is whatever the next query returns.
      if (count.step()) out.reserve(static_cast<std::size_t>(count.i64(0)));
    }
    {
      Statement st(library.db(), library.statements, "SELECT * FROM tabs ORDER BY created_at DESC, id DESC");
      // The first step is taken apart from the loop so that the columns are looked up only when
      // there is a row. The do loop then reads that row before stepping again.
      if (st.step()) {
        const TabColumns columns(st);
        do out.push_back(read_tab_row(st, columns));
        while (st.step());
      }
    }
    // The side rows go straight onto their tabs: no table of them is built first.
    std::unordered_map<std::string_view, Tab*> by_id;
    by_id.reserve(out.size());
    // The keys view the ids inside out and the values point at its elements, so out must not grow
    // or be reordered from here until the side rows are attached.
    for (auto& tab : out) by_id.emplace(tab.id, &tab);
    {
      Statement st(library.db(), library.statements, kAllVolumes);
      while (st.step()) {
        // The viewed text lasts only until the next step, which is enough for this lookup and
        // saves a string per row.
        auto it = by_id.find(st.text_view(0));
        // Read before the owner is checked, so a value of the wrong type fails the list even on a
        // row whose tab is not in it.
        auto volume = read_volume(st);
        if (it != by_id.end()) it->second->practice.track_volumes.push_back(volume);
      }
    }
    {
      Statement st(library.db(), library.statements, kAllSounds);
      while (st.step()) {
        auto it = by_id.find(st.text_view(0));
        auto sound = read_sound(st);
        if (it != by_id.end()) it->second->track_sounds.push_back(std::move(sound));
      }
    }
    return out;
  });
}

LibResult<WithFolders<Tab>> list_tabs_with_folders(const Library& library) {
  // The result is passed on unopened, so add_folders receives a failure of list_tabs as well as a
  // list.
  return add_folders(library, list_tabs(library), Collection::Tabs);
}

// An unknown id is a success holding nullopt, not an error; tab_file_path and delete_tab each
// decide what that means for them.
LibResult<std::optional<Tab>> read_tab(const Library& library, std::string_view id) {
  return capture([&]() -> std::optional<Tab> {
    Statement st(library.db(), library.statements, "SELECT * FROM tabs WHERE id = ?1");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    auto tab = read_tab_row(st);
    // The side-table readers take an optional string, and a set one limits them to this tab.
    std::optional<std::string> key(tab.id);
    auto volumes = take(read_tab_track_volumes(library, key));
    auto sounds = take(read_tab_track_sounds(library, key));
    if (auto it = volumes.find(tab.id); it != volumes.end()) tab.practice.track_volumes = std::move(it->second);
    if (auto it = sounds.find(tab.id); it != sounds.end()) tab.track_sounds = std::move(it->second);
    return tab;
  });
}

LibResult<std::filesystem::path> tab_file_path(const Library& library, std::string_view id) {
  return capture([&] {
    auto tab = take(read_tab(library, id));
    // A missing tab and a refused name give the same error. The name is tested before it is
    // joined, because appending an absolute path with the / operator would replace the folder.
    // Whether the file exists is not checked.
    if (!tab || !is_plain_file_name(tab->file_name)) raise(LibraryError::not_found());
    return library.tabs_folder / tab->file_name;
  });
}

// Compares without regard to case but returns the name in its own case. With "song.gp" taken,
// "Song.gp" becomes "Song (2).gp", and "Song (3).gp" if that is taken too. The loop ends because
// the list of taken names is finite.
std::string unique_file_name(std::string_view name, const std::vector<std::string>& taken) {
  std::unordered_set<std::string> lowered;
  for (const auto& n : taken) lowered.insert(unicode_lowercase(n));
  if (!lowered.contains(unicode_lowercase(name))) return std::string(name);
  const auto dot = name.rfind('.');
  // A leading dot does not start an extension: ".tab" becomes ".tab (2)". Only the last dot
  // counts, so "a.b.gp" becomes "a.b (2).gp".
  const bool has_ext = dot != std::string_view::npos && dot != 0;
  const auto stem = has_ext ? name.substr(0, dot) : name;
  const auto ext = has_ext ? name.substr(dot) : std::string_view();
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
    if (!lowered.contains(unicode_lowercase(candidate))) return candidate;
  }
}

namespace {

// Every name the Tabs folder holds, files and folders alike, and every name a row gives, even one
// whose file is gone.
std::vector<std::string> taken_tab_names(const Library& library) {
  std::vector<std::string> taken;
  std::error_code ec;
  // The folder must exist by now, which stage_tab_file sees to. An error ends the loop instead of
  // throwing and is raised after it, so a partial listing is never used.
  for (fs::directory_iterator it(library.tabs_folder, ec), end; !ec && it != end; it.increment(ec))
    taken.push_back(to_valid_utf8(it->path().filename().native()));
  if (ec) raise(LibraryError::file(ec));
  // Without the names from the rows, a new import could take the name of a lost file and then
  // appear as that other tab's file too.
  Statement st(library.db(), "SELECT file_name FROM tabs");
  while (st.step()) taken.push_back(st.text(0));
  return taken;
}

}  // namespace

namespace {

// A copy in the Tabs folder under its final name and, until its row is in, under a marker too.
StagedFile stage_tab_file(const Library& library, const std::filesystem::path& source) {
  const auto& raw = source.native();
  // Taken from the raw path so that "songs/" gives an empty name and "songs/.." gives "..", both
  // refused below.
  const auto cut = raw.find_last_of('/');
  const std::string last = cut == std::string::npos ? raw : raw.substr(cut + 1);
  if (last.empty() || last == "." || last == "..")
    raise(LibraryError::file(std::make_error_code(std::errc::invalid_argument), "not a file"));
  const std::string source_name = to_valid_utf8(last);
  // The source is looked at before anything is made, so a folder, a device or an oversized file
  // leaves nothing behind, and the copy itself stops at the size limit.
  auto file = take(open_source_file(source));
  take(make_folder(library.tabs_folder));
  // The copy is made under the marker, so a copy cut short by a crash is the sweep's to remove, and
  // the final name is a second link to it.
  FileMarker marker(library.tabs_folder / marker_name("importing"));
  if (auto copied = copy_into_new_file(file, marker.path()); !copied.ok()) {
    marker.release();
    raise(std::move(copied).error());
  }
  auto taken = taken_tab_names(library);
  // Each name that turns out to exist joins the taken list, so the next round must choose another:
  // after "Song.gp" comes "Song (2).gp". Without that the same name would be tried for ever.
  for (;;) {
    auto name = unique_file_name(source_name, taken);
    const int e = name_marked_file(marker, library.tabs_folder / name);
    // The marker moves to the caller along with the name, and how long the caller holds it decides
    // how long the file stays marked.
    if (e == 0) return {std::move(name), std::move(marker)};
    // A file that appeared by other means since the listing: the next free number.
    if (e == EEXIST) {
      taken.push_back(std::move(name));
      continue;
    }
    raise(LibraryError::file(std::error_code(e, std::generic_category())));
  }
}

}  // namespace

LibResult<std::string> store_tab_file(const Library& library, const std::filesystem::path& source) {
  // Only the name is kept. The staged file is a temporary, so its marker ends with this call,
  // before any row names the file.
  return capture([&] { return stage_tab_file(library, source).name; });
}

// Columns not listed here, such as click_volume and notes, take the table's defaults. import_tab
// returns a Tab it never reads back, so the defaults in that struct have to agree with them.
LibStatus insert_tab(const Library& library, const NewTab& t) {
  return capture([&] {
    Statement st(library.db(),
                 "INSERT INTO tabs (id, folder_id, title, artist, file_name, favorite, created_at, last_played_at, "
                 "speed_percent, count_in, click, loop_on) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, NULL, ?7, ?8, ?9, ?10)");
    st.bind_all(std::string_view(t.id), opt_text_param(t.folder_id), std::string_view(t.title),
                std::string_view(t.artist), std::string_view(t.file_name), int_param(t.created_at),
                int_param(t.speed_percent), flag_param(t.count_in), flag_param(t.click), flag_param(t.loop_on));
    st.run();
  });
}

LibResult<Tab> import_tab(const Library& library, const std::filesystem::path& source, std::string_view title,
                          std::string_view artist, const std::optional<std::string>& folder_id) {
  return capture([&] {
    NewTab tab;
    tab.title = trimmed(title);
    tab.artist = trimmed(artist);
    // The title and the folder are checked before the file is staged, so a refused import copies
    // nothing.
    if (tab.title.empty()) raise(LibraryErrorKind::BlankName);
    if (folder_id && !take(folder_in_collection(library, *folder_id, Collection::Tabs)))
      raise(LibraryErrorKind::FolderNotInLibrary);
    // The marker stays until the row is in: a crash before that leaves both names to the sweep.
    auto staged = stage_tab_file(library, source);
    tab.file_name = staged.name;
    tab.id = new_id();
    tab.folder_id = folder_id;
    tab.created_at = now_ms();
    // The result is held instead of passed to take, because the copied file has to be removed
    // before the error is raised again.
    auto inserted = insert_tab(library, tab);
    if (!inserted.ok()) {
      remove_stored_file(library.tabs_folder / tab.file_name);
      raise(std::move(inserted).error());
    }
    Tab out;
    out.id = std::move(tab.id);
    out.folder_id = std::move(tab.folder_id);
    out.title = std::move(tab.title);
    out.artist = std::move(tab.artist);
    out.file_name = std::move(tab.file_name);
    out.created_at = tab.created_at;
    out.practice.speed_percent = tab.speed_percent;
    out.practice.count_in = tab.count_in;
    out.practice.click = tab.click;
    out.practice.loop_on = tab.loop_on;
    return out;
  });
}

namespace {

// The SQL must use ?1 for the id and ?2 for the value. The number of changed rows is ignored, so
// an unknown id is a silent success for the setters built on this.
void update_one(const Library& library, const char* sql, std::string_view id, const Param& value) {
  Statement st(library.db(), sql);
  st.bind(1, id);
  st.bind(2, value);
  st.run();
}

}  // namespace

LibStatus edit_tab(const Library& library, std::string_view id, std::string_view title, std::string_view artist) {
  return capture([&] {
    auto t = trimmed(title);
    auto a = trimmed(artist);
    // Only the title is required; an artist that trims to nothing is stored as empty text.
    if (t.empty()) raise(LibraryErrorKind::BlankName);
    Statement st(library.db(), "UPDATE tabs SET title = ?2, artist = ?3 WHERE id = ?1");
    st.bind_all(id, std::string_view(t), std::string_view(a));
    st.run();
  });
}

// An unset folder is stored as NULL, which reads back as a tab without a folder.
LibStatus move_tab(const Library& library, std::string_view id, const std::optional<std::string>& folder_id) {
  return capture(
      [&] { update_one(library, "UPDATE tabs SET folder_id = ?2 WHERE id = ?1", id, opt_text_param(folder_id)); });
}

LibStatus set_tab_favorite(const Library& library, std::string_view id, bool favorite) {
  return capture([&] { update_one(library, "UPDATE tabs SET favorite = ?2 WHERE id = ?1", id, flag_param(favorite)); });
}

// The caller supplies the time, unlike mark_routine_run, which reads the clock itself.
LibStatus mark_tab_played(const Library& library, std::string_view id, std::int64_t at) {
  return capture([&] { update_one(library, "UPDATE tabs SET last_played_at = ?2 WHERE id = ?1", id, int_param(at)); });
}

LibStatus set_tab_shown_track(const Library& library, std::string_view id, std::uint32_t track) {
  return capture([&] { update_one(library, "UPDATE tabs SET shown_track = ?2 WHERE id = ?1", id, int_param(track)); });
}

LibStatus set_tab_notes(const Library& library, std::string_view id, std::string_view notes) {
  return capture([&] {
    // The limit counts code points, not bytes, so an "é" stored as two bytes counts once. Notes of
    // exactly the limit pass.
    if (code_point_count(notes) > kMaxTextChars) raise(LibraryErrorKind::NotesTooLong);
    update_one(library, "UPDATE tabs SET notes = ?2 WHERE id = ?1", id, notes);
  });
}

namespace {

// Sorting a copy of the track numbers brings repeats together: 3, 1, 3 becomes 1, 3, 3 and fails.
// An empty list passes.
bool unique_tracks(const std::vector<TrackVolume>& volumes) {
  std::vector<std::uint32_t> tracks;
  for (const auto& v : volumes) tracks.push_back(v.first);
  std::sort(tracks.begin(), tracks.end());
  return std::adjacent_find(tracks.begin(), tracks.end()) == tracks.end();
}

}  // namespace

LibStatus set_tab_practice(const Library& library, std::string_view id, const PracticeSettings& p) {
  return capture([&] {
    // Speed runs from 5 to 100 and volumes from 0 to 110. Loop bars may be kept while the loop is
    // off, but a loop that is on needs them; bars 4 to 4 are a valid loop of one bar.
    bool valid = p.speed_percent >= 5 && p.speed_percent <= 100 && p.click_volume <= 110 &&
                 (!p.loop_bars || p.loop_bars->first <= p.loop_bars->second) && (p.loop_bars || !p.loop_on) &&
                 std::all_of(p.track_volumes.begin(), p.track_volumes.end(),
                             [](const TrackVolume& v) { return v.second <= 110; }) &&
                 unique_tracks(p.track_volumes);
    if (!valid) raise(LibraryErrorKind::PracticeOutOfRange);
    // The tab's row and its volumes change together or not at all, since a failed insert below
    // would otherwise leave the old volumes deleted and the new ones half written.
    Transaction tx(library.db());
    Statement up(library.db(),
                 "UPDATE tabs SET speed_percent = ?2, count_in = ?3, click = ?4, loop_on = ?5, loop_first_bar = ?6,\n"
                 "loop_last_bar = ?7, click_volume = ?8 WHERE id = ?1");
    up.bind_all(id, int_param(p.speed_percent), flag_param(p.count_in), flag_param(p.click), flag_param(p.loop_on),
                p.loop_bars ? int_param(p.loop_bars->first) : Param{nullptr},
                p.loop_bars ? int_param(p.loop_bars->second) : Param{nullptr}, int_param(p.click_volume));
    // No changed row means the tab does not exist, so this stops before volumes are written for it
    // and reports success.
    if (up.run() == 0) {
      tx.rollback();
      return;
    }
    // The given volumes replace the whole set: a track left out of p loses the volume it had.
    take(execute_with_id(library.db(), "DELETE FROM tab_track_volumes WHERE tab_id = ?1", id));
    for (const auto& [track, percent] : p.track_volumes) {
      Statement ins(library.db(), "INSERT INTO tab_track_volumes (tab_id, track, percent) VALUES (?1, ?2, ?3)");
      ins.bind_all(id, int_param(track), int_param(percent));
      ins.run();
    }
    tx.commit();
  });
}

LibStatus set_tab_track_sound(const Library& library, std::string_view id, const TrackSound& s) {
  return capture([&] {
    // A track may have a sound or a program of 0 to 127, but not both. With neither, the row is
    // still written, holding two NULLs.
    if ((s.sound && s.program) || (s.program && *s.program >= 128)) raise(LibraryErrorKind::TrackSoundOutOfRange);
    // Selecting the values only where the tab exists makes an unknown id insert nothing. SQLite
    // also needs that WHERE to tell ON CONFLICT from a join's ON. A second call for the same track
    // overwrites both columns, so choosing a program clears an earlier sound.
    Statement st(library.db(),
                 "INSERT INTO tab_track_sounds (tab_id, track, sound, program)\n"
                 "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM tabs WHERE id = ?1)\n"
                 "ON CONFLICT (tab_id, track) DO UPDATE SET sound = excluded.sound, program = excluded.program");
    st.bind_all(id, int_param(s.track), s.sound ? Param{std::string_view(sound_name_text(*s.sound))} : Param{nullptr},
                opt_int_param(s.program));
    st.run();
  });
}

LibStatus set_tab_retuning(const Library& library, std::string_view id, const std::optional<Retuning>& retuning) {
  return capture([&] {
    if (retuning && !check_retuning(*retuning)) raise(LibraryErrorKind::RetuningOutOfRange);
    // The Param only views the JSON text, a temporary that lasts until update_one returns, by
    // which time bind has copied it. Keeping the Param in a variable first would leave it
    // dangling.
    update_one(library, "UPDATE tabs SET retuning = ?2 WHERE id = ?1", id,
               opt_text_param(write_retuning_json(retuning)));
  });
}

LibStatus delete_tab(const Library& library, std::string_view id) {
  return capture([&] {
    auto tab = take(read_tab(library, id));
    // Deleting a tab that is already gone counts as done.
    if (!tab) return;
    // A name that fails the test is neither marked nor removed; only the row goes.
    const bool stored = is_plain_file_name(tab->file_name);
    const auto file = library.tabs_folder / tab->file_name;
    // The marker tells the sweep, after a crash, whether the file still has its row; it goes when
    // this ends, whichever way.
    FileMarker marker = stored ? take(mark_for_deletion(file)) : FileMarker();
    Transaction tx(library.db());
    take(execute_with_id(library.db(), "DELETE FROM tabs WHERE id = ?1", id));
    tx.commit();
    // Removed only after the commit: if the commit fails, the row stays and still has its file.
    // The marker is declared earlier, so it outlasts this step.
    if (stored) remove_stored_file(file);
  });
}

}  // namespace quav::library
