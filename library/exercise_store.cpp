/*
 * Keeps exercises as database rows, some with a file of their own in the Exercises folder. Public
 * calls wrap their work in capture(), so a failure raised by take() or raise() inside comes back
 * as a result. Creating and duplicating copy the file first, under a marker, and then insert the
 * row; deleting removes the row first and the file last. Most setters send a single UPDATE,
 * reading the stored row beforehand where its kind of content decides what is allowed.
 */
#include "library/exercise_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "library/files.hpp"
#include "library/library.hpp"
#include "library/sqlite.hpp"
#include "library/tabs.hpp"

namespace quav::library {

namespace {

// Adds two values computed on each read: the highest bpm rated good, NULL when there is none, and
// the number of different routines. An exercise used three times in one routine counts once.
constexpr const char* kExerciseQuery =
    "SELECT e.*, (SELECT max(bpm) FROM progress_entries p\n"
    "        WHERE p.exercise_id = e.id AND p.rating = 'good') AS best_good_bpm,\n"
    "        (SELECT count(DISTINCT routine_id) FROM routine_steps s\n"
    "        WHERE s.exercise_id = e.id) AS routine_count\n"
    "    FROM exercises e";

// The statement must take the id as ?1 and the value as ?2. An id without a row matches nothing
// and changes nothing.
void update_one(const Library& library, const char* sql, std::string_view id, const Param& value) {
  Statement st(library.db(), sql);
  st.bind(1, id);
  st.bind(2, value);
  st.run();
}

// Unwraps the result for use inside a capture(): a database failure is raised, while a missing row
// stays an empty optional.
std::optional<Exercise> read_one(const Library& library, std::string_view id) {
  return take(read_exercise(library, id));
}

// A copy of the source in the Exercises folder as "<id>.<extension>", marked until its row is in.
StagedFile stage_exercise_file(const Library& library, std::string_view id, const std::filesystem::path& source) {
  // The name comes from the exercise's id, not the source's name, so two exercises made from the
  // same file don't share a copy. A source without an extension gives just the id.
  std::string name(id);
  if (auto ext = file_extension(source)) name += "." + *ext;
  take(make_folder(library.exercises_folder));
  auto file = take(open_source_file(source));
  return take(copy_marked_file(file, library.exercises_folder, std::move(name)));
}

// Inserts a record whose file was just copied in; a refused insert takes the copy with it. The
// copy's marker goes when the caller's guard does, after the row is in.
void insert_with_new_file(const Library& library, const Exercise& exercise) {
  // Also used for exercises without a file, where the removal has nothing to do. The insert's
  // error is raised after the cleanup, so the caller sees the real cause.
  auto inserted = insert_exercise(library, exercise);
  if (inserted.ok()) return;
  remove_exercise_file(library, exercise.file_name);
  raise(std::move(inserted).error());
}

}  // namespace

// Columns are looked up by name, so their order in the table doesn't matter, but the row must come
// from kExerciseQuery, which supplies best_good_bpm and routine_count.
Exercise read_exercise_row(Statement& row) {
  Exercise e;
  e.id = row.text("id");
  e.folder_id = row.opt_text("folder_id");
  e.name = row.text("name");
  e.instructions = row.text("instructions");
  e.target_bpm = row.u32("target_bpm");
  e.current_bpm = row.u32("current_bpm");
  e.content = fill_tuning_strings(read_content_column(row));
  e.practice = read_practice_column(row);
  e.file_name = row.opt_text("file_name");
  e.favorite = row.flag("favorite");
  e.created_at = row.i64("created_at");
  e.last_played_at = row.opt_i64("last_played_at");
  e.best_good_bpm = row.opt_u32("best_good_bpm");
  e.routine_count = row.u32("routine_count");
  // The pack's id decides whether the other pack columns are read; insert_exercise() writes all
  // four as NULL when there is no pack.
  if (auto pack_id = row.opt_text("pack_id"))
    e.pack = ExercisePack{*pack_id, row.u32("pack_version"), row.text("pack_item"), row.opt_u32("pack_place")};
  e.retuning = read_retuning_column(row);
  return e;
}

LibResult<std::vector<Exercise>> list_exercises(const Library& library) {
  return capture([&] {
    // The id breaks ties between exercises created in the same millisecond, so the order stays the
    // same from one call to the next.
    Statement st(library.db(), library.statements,
                 std::string(kExerciseQuery) + " ORDER BY e.created_at DESC, e.id DESC");
    std::vector<Exercise> out;
    while (st.step()) out.push_back(read_exercise_row(st));
    return out;
  });
}

LibResult<WithFolders<Exercise>> list_exercises_with_folders(const Library& library) {
  return add_folders(library, list_exercises(library), Collection::Exercises);
}

// An unknown id is a success with an empty optional; only a failed read is an error.
LibResult<std::optional<Exercise>> read_exercise(const Library& library, std::string_view id) {
  return capture([&]() -> std::optional<Exercise> {
    Statement st(library.db(), library.statements, std::string(kExerciseQuery) + " WHERE e.id = ?1");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_exercise_row(st);
  });
}

LibStatus insert_exercise(const Library& library, const Exercise& e) {
  return capture([&] {
    Statement st(
        library.db(),
        "INSERT INTO exercises (id, folder_id, name, instructions, target_bpm, current_bpm, content, practice,\n"
        "                file_name, favorite, created_at, last_played_at, pack_id, pack_version, pack_item, "
        "pack_place,\n"
        "                retuning)\n"
        "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
    // These texts are bound as views, so they are kept in locals that outlive run().
    auto content = write_exercise_content_json(e.content);
    auto practice = write_exercise_practice_json(e.practice);
    auto retuning = write_retuning_json(e.retuning);
    // The order must follow ?1 to ?17 exactly. The best bpm and routine count are left out because
    // the query computes them.
    st.bind_all(std::string_view(e.id), opt_text_param(e.folder_id), std::string_view(e.name),
                std::string_view(e.instructions), int_param(e.target_bpm), int_param(e.current_bpm),
                std::string_view(content), std::string_view(practice), opt_text_param(e.file_name),
                flag_param(e.favorite), int_param(e.created_at), opt_int_param(e.last_played_at),
                e.pack ? Param{std::string_view(e.pack->id)} : Param{nullptr},
                e.pack ? int_param(e.pack->version) : Param{nullptr},
                e.pack ? Param{std::string_view(e.pack->item)} : Param{nullptr},
                e.pack ? opt_int_param(e.pack->place) : Param{nullptr}, opt_text_param(retuning));
    st.run();
  });
}

// All checks on the fields come before the copy, so a refused request leaves no file behind.
LibResult<Exercise> create_exercise(const Library& library, const ExerciseFields& fields,
                                    const std::optional<ExerciseSource>& source) {
  return capture([&] {
    auto exercise = take(new_exercise_record(fields, std::nullopt));
    const bool is_tab = content_kind(exercise.content) == ContentKind::Tab;
    // A tab needs a source and other content must not have one; either mismatch is refused.
    if (is_tab != source.has_value()) raise(LibraryErrorKind::ExerciseOutOfRange);
    if (!take(check_tuning_to_play_in(library, exercise.content, nullptr))) raise(LibraryErrorKind::ExerciseOutOfRange);
    // Declared outside the block so that the copy's marker lasts until the row is inserted. Inside
    // it, the marker would go too early and a crash in between would leave an unmarked file
    // without a row.
    std::optional<StagedFile> staged;
    if (source) {
      std::filesystem::path file;
      // An exercise made from a library tab takes over the tab's retuning; one made from a path
      // keeps what the new record has.
      if (const auto* tab = std::get_if<SourceTab>(&*source)) {
        if (auto found = take(read_tab(library, tab->id))) exercise.retuning = found->retuning;
        file = take(tab_file_path(library, tab->id));
      } else {
        file = std::get<std::filesystem::path>(*source);
      }
      exercise.file_name = staged.emplace(stage_exercise_file(library, exercise.id, file)).name;
    }
    insert_with_new_file(library, exercise);
    return exercise;
  });
}

LibResult<Exercise> duplicate_exercise(const Library& library, std::string_view id) {
  return capture([&] {
    auto found = read_one(library, id);
    if (!found) raise(LibraryError::not_found());
    Exercise copy = std::move(*found);
    // The id is replaced next, but the file still has to be looked up under the old one.
    const auto source_id = copy.id;
    copy.id = new_id();
    std::optional<StagedFile> staged;
    if (copy.file_name) {
      // Fails when the source's file is gone, so no copy is inserted that points at a missing
      // file.
      auto path = take(exercise_file_path(library, source_id));
      copy.file_name = staged.emplace(stage_exercise_file(library, copy.id, path)).name;
    }
    copy.name += " copy";
    copy.favorite = false;
    copy.created_at = now_ms();
    copy.last_played_at.reset();
    // Both values are derived from rows that refer to the old id. Clearing them makes the returned
    // record agree with a later read of the new one.
    copy.best_good_bpm.reset();
    copy.routine_count = 0;
    copy.pack.reset();
    insert_with_new_file(library, copy);
    return copy;
  });
}

// Saves the editable fields only; current bpm, practice settings, file and retuning keep their
// stored values. Invalid fields are refused even for an unknown id, which otherwise succeeds
// without a change.
LibStatus update_exercise(const Library& library, std::string_view id, const ExerciseFields& fields) {
  return capture([&] {
    auto [name, instructions] = take(validate_exercise(fields));
    auto stored = read_one(library, id);
    if (!stored) return;
    auto content = fill_tuning_strings(fields.content);
    // The kind is fixed at creation, because a tab has a file and other content has none.
    if (content_kind(content) != content_kind(stored->content)) raise(LibraryErrorKind::ExerciseOutOfRange);
    if (!take(check_tuning_to_play_in(library, content, &stored->content))) raise(LibraryErrorKind::ExerciseOutOfRange);
    Statement st(library.db(),
                 "UPDATE exercises SET name = ?2, instructions = ?3, target_bpm = ?4, content = ?5, folder_id = ?6\n"
                 "             WHERE id = ?1");
    auto text = write_exercise_content_json(content);
    // Name and instructions are the ones validation returned, not the raw fields.
    st.bind_all(id, std::string_view(name), std::string_view(instructions), int_param(fields.target_bpm),
                std::string_view(text), opt_text_param(fields.folder_id));
    st.run();
  });
}

LibStatus set_exercise_target(const Library& library, std::string_view id, std::uint32_t bpm) {
  return capture([&] {
    // Both ends are allowed: 30 and 300 pass, 29 and 301 are refused.
    if (bpm < 30 || bpm > 300) raise(LibraryErrorKind::ExerciseOutOfRange);
    update_one(library, "UPDATE exercises SET target_bpm = ?2 WHERE id = ?1", id, int_param(bpm));
  });
}

LibStatus set_exercise_current_bpm(const Library& library, std::string_view id, std::uint32_t bpm) {
  return capture([&] {
    if (bpm < 30 || bpm > 300) raise(LibraryErrorKind::ExerciseOutOfRange);
    update_one(library, "UPDATE exercises SET current_bpm = ?2 WHERE id = ?1", id, int_param(bpm));
  });
}

LibStatus set_exercise_favorite(const Library& library, std::string_view id, bool favorite) {
  return capture(
      [&] { update_one(library, "UPDATE exercises SET favorite = ?2 WHERE id = ?1", id, flag_param(favorite)); });
}

LibStatus set_exercise_practice(const Library& library, std::string_view id, const ExercisePractice& practice) {
  return capture([&] {
    auto stored = read_one(library, id);
    if (!stored) return;
    // Which settings are valid depends on the kind of content, so the stored row has to be read
    // first.
    if (!validate_practice(practice, content_kind(stored->content))) raise(LibraryErrorKind::ExerciseOutOfRange);
    auto text = write_exercise_practice_json(practice);
    update_one(library, "UPDATE exercises SET practice = ?2 WHERE id = ?1", id, std::string_view(text));
  });
}

LibStatus set_exercise_retuning(const Library& library, std::string_view id, const std::optional<Retuning>& retuning) {
  return capture([&] {
    // No retuning clears the column and is accepted for any kind of content; an actual one must
    // pass its check and belong to a tab.
    if (retuning && !check_retuning(*retuning)) raise(LibraryErrorKind::RetuningOutOfRange);
    auto stored = read_one(library, id);
    if (!stored) return;
    if (retuning && content_kind(stored->content) != ContentKind::Tab) raise(LibraryErrorKind::RetuningOutOfRange);
    // The temporary JSON text lives until update_one() returns, so it is still there when the
    // statement runs.
    update_one(library, "UPDATE exercises SET retuning = ?2 WHERE id = ?1", id,
               opt_text_param(write_retuning_json(retuning)));
  });
}

LibStatus mark_exercise_played(const Library& library, std::string_view id) {
  return capture(
      [&] { update_one(library, "UPDATE exercises SET last_played_at = ?2 WHERE id = ?1", id, int_param(now_ms())); });
}

LibStatus move_exercise(const Library& library, std::string_view id, const std::optional<std::string>& folder_id) {
  return capture(
      [&] { update_one(library, "UPDATE exercises SET folder_id = ?2 WHERE id = ?1", id, opt_text_param(folder_id)); });
}

LibStatus delete_exercise(const Library& library, std::string_view id) {
  return capture([&] {
    auto stored = read_one(library, id);
    if (!stored) return;
    // Only a plain name is joined to the folder. With any other name the row is deleted and no
    // file is touched.
    const bool has_file = stored->file_name && is_plain_file_name(*stored->file_name);
    const auto file = has_file ? library.exercises_folder / *stored->file_name : std::filesystem::path();
    // The marker tells the sweep, after a crash, whether the file still has its row; it goes when
    // this ends, whichever way. Only a file is removed: a folder in its place keeps the row.
    FileMarker marker = has_file ? take(mark_for_deletion(file)) : FileMarker();
    // The file goes only after the commit. If the delete fails, the exercise still has both its
    // row and its file.
    Transaction tx(library.db());
    take(execute_with_id(library.db(), "DELETE FROM exercises WHERE id = ?1", id));
    tx.commit();
    if (has_file) remove_stored_file(file);
  });
}

// Gives a path only if a regular file is there now. An unknown id, an exercise without a file, a
// missing file and a folder in its place all give the same not-found error.
LibResult<std::filesystem::path> exercise_file_path(const Library& library, std::string_view id) {
  return capture([&] {
    auto stored = read_one(library, id);
    if (!stored || !stored->file_name || !is_plain_file_name(*stored->file_name)) raise(LibraryError::not_found());
    auto path = library.exercises_folder / *stored->file_name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) raise(LibraryError::not_found());
    return path;
  });
}

// Copies without inserting a row. The guard ends inside this call, so the marker doesn't cover the
// caller's own insert; remove_exercise_file() undoes the copy.
LibResult<std::string> store_exercise_file(const Library& library, std::string_view id,
                                           const std::filesystem::path& source) {
  return capture([&] { return stage_exercise_file(library, id, source).name; });
}

// Best-effort cleanup: the result of unlink is ignored, so a file already gone is no error.
void remove_exercise_file(const Library& library, const std::optional<std::string>& file_name) {
  if (file_name && is_plain_file_name(*file_name)) ::unlink((library.exercises_folder / *file_name).c_str());
}

}  // namespace quav::library
