/*
 * Records ratings of exercise runs in progress_entries and reads them back in order of time.
 * add_progress_entry is the checked way in: it tests the tempo and the exercise, makes the id and
 * timestamp, then hands over to insert_progress_entry, which writes what it is given. Both list
 * calls share one row reader, and only the list of all entries adds the exercise id.
 */
#include "library/progress.hpp"

#include "library/library.hpp"
#include "library/sqlite.hpp"

namespace quav::library {

const char* rating_name(Rating r) {
  switch (r) {
    case Rating::Good: return "good";
    case Rating::Medium: return "medium";
    case Rating::Bad: return "bad";
  }
  // Reached only for a value outside the enum; the cases above return for each named rating.
  return "good";
}

std::optional<Rating> rating_from(std::string_view text) {
  if (text == "good") return Rating::Good;
  if (text == "medium") return Rating::Medium;
  if (text == "bad") return Rating::Bad;
  return std::nullopt;
}

// Leaves exercise_id unset; read_progress_entry_with_exercise fills it in on top of this.
ProgressEntry read_progress_entry_row(Statement& row) {
  ProgressEntry e;
  int col = row.column("rating");
  auto rating = rating_from(row.text(col));
  // Must not return for an unknown rating, as the next line dereferences it.
  if (!rating) row.conversion_failure(col, "unknown rating");
  e.rating = *rating;
  e.id = row.text("id");
  e.recorded_at = row.i64("recorded_at");
  e.bpm = row.u32("bpm");
  e.seconds = row.u32("seconds");
  return e;
}

ProgressEntry read_progress_entry_with_exercise(Statement& row) {
  auto exercise_id = row.text("exercise_id");
  auto e = read_progress_entry_row(row);
  e.exercise_id = std::move(exercise_id);
  return e;
}

LibResult<std::vector<ProgressEntry>> list_progress_entries(const Library& library) {
  return capture([&] {
    Statement st(library.db(), "SELECT * FROM progress_entries ORDER BY recorded_at, id");
    std::vector<ProgressEntry> out;
    while (st.step()) out.push_back(read_progress_entry_with_exercise(st));
    return out;
  });
}

LibResult<std::vector<ProgressEntry>> read_exercise_progress(const Library& library, std::string_view exercise_id) {
  return capture([&] {
    Statement st(library.db(), "SELECT * FROM progress_entries WHERE exercise_id = ?1 ORDER BY recorded_at, id");
    st.bind(1, exercise_id);
    std::vector<ProgressEntry> out;
    while (st.step()) out.push_back(read_progress_entry_row(st));
    return out;
  });
}

// Checks neither bpm nor exercise_id itself, so a new caller has to do that first, as
// add_progress_entry does.
LibStatus insert_progress_entry(const Library& library, std::string_view id, std::string_view exercise_id,
                                std::int64_t recorded_at, std::uint32_t bpm, Rating rating, std::uint32_t seconds) {
  return capture([&] {
    Statement st(library.db(),
                 "INSERT INTO progress_entries (id, exercise_id, recorded_at, bpm, rating, seconds) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    st.bind_all(id, exercise_id, int_param(recorded_at), int_param(bpm), std::string_view(rating_name(rating)),
                int_param(seconds));
    st.run();
  });
}

LibResult<ProgressEntry> add_progress_entry(const Library& library, std::string_view exercise_id, std::uint32_t bpm,
                                            Rating rating, std::uint32_t seconds) {
  return capture([&] {
    ProgressEntry entry;
    entry.recorded_at = now_ms();
    // Both ends are allowed: 30 and 300 pass, 29 and 301 fail.
    if (bpm < 30 || bpm > 300) raise(LibraryErrorKind::RatingOrLogOutOfRange);
    // Run only for its failure when the exercise is missing; the name itself is discarded.
    take(query_text_by_id(library.db(), "SELECT name FROM exercises WHERE id = ?1", exercise_id));
    entry.id = new_id();
    entry.bpm = bpm;
    entry.rating = rating;
    entry.seconds = seconds;
    take(insert_progress_entry(library, entry.id, exercise_id, entry.recorded_at, bpm, rating, seconds));
    // exercise_id is left unset, so this value does not compare equal to the same entry from
    // list_progress_entries.
    return entry;
  });
}

LibStatus clear_exercise_progress(const Library& library, std::string_view exercise_id) {
  return capture(
      [&] { take(execute_with_id(library.db(), "DELETE FROM progress_entries WHERE exercise_id = ?1", exercise_id)); });
}

}  // namespace quav::library
