/*
 * Writes practice logs to the practice_logs table and reads them back. An insert resolves what was
 * played into a name and, for an exercise or a tab, its id, so the row keeps its own copy of the
 * name. Kinds are stored as text, and one name table serves both directions: writing indexes it,
 * reading searches it.
 */
#include "library/practice_logs.hpp"

#include "library/library.hpp"
#include "library/sqlite.hpp"

namespace quav::library {

namespace {
// Indexed by the enum's numeric value, so the order must match PracticeKind: Chords is 3 and gives
// "chords".
const char* const kKindNames[] = {"exercise", "tab", "metronome", "chords", "scale"};
}

const char* practice_kind_name(PracticeKind k) { return kKindNames[static_cast<int>(k)]; }

std::optional<PracticeKind> practice_kind_from(std::string_view text) {
  // The bound 5 is the length of kKindNames; a new kind needs both changed.
  for (int i = 0; i < 5; ++i)
    if (text == kKindNames[i]) return static_cast<PracticeKind>(i);
  return std::nullopt;
}

PracticeLog read_practice_log_row(Statement& row) {
  PracticeLog log;
  int col = row.column("kind");
  auto kind = practice_kind_from(row.text(col));
  // The dereference below relies on this call not returning for an unknown kind.
  if (!kind) row.conversion_failure(col, "unknown kind");
  log.kind = *kind;
  log.id = row.text("id");
  log.exercise_id = row.opt_text("exercise_id");
  log.tab_id = row.opt_text("tab_id");
  log.name = row.text("name");
  log.started_at = row.i64("started_at");
  log.seconds = row.u32("seconds");
  return log;
}

LibStatus insert_practice_log(const Library& library, const Played& played, std::int64_t started_at,
                              std::uint32_t seconds) {
  return capture([&] {
    if (seconds < 3) raise(LibraryErrorKind::RatingOrLogOutOfRange);
    std::optional<std::string> exercise_id, tab_id;
    std::string name;
    switch (played.kind) {
      case PracticeKind::Exercise:
        name = take(query_text_by_id(library.db(), "SELECT name FROM exercises WHERE id = ?1", played.value));
        exercise_id = played.value;
        break;
      case PracticeKind::Tab:
        name = take(query_text_by_id(library.db(), "SELECT title FROM tabs WHERE id = ?1", played.value));
        tab_id = played.value;
        break;
      // The tools have no row to look up, so their name comes from the caller and both ids stay
      // empty.
      default:
        name = trimmed(played.value);
        if (name.empty()) raise(LibraryErrorKind::RatingOrLogOutOfRange);
    }
    auto id = new_id();
    Statement st(library.db(),
                 "INSERT INTO practice_logs (id, kind, exercise_id, tab_id, name, started_at, seconds) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    st.bind_all(std::string_view(id), std::string_view(practice_kind_name(played.kind)), opt_text_param(exercise_id),
                opt_text_param(tab_id), std::string_view(name), int_param(started_at), int_param(seconds));
    st.run();
  });
}

LibResult<std::vector<PracticeLog>> list_practice_logs(const Library& library, std::int64_t from) {
  return capture([&] {
    // The bound is inclusive, and id settles the order of logs with equal start times.
    Statement st(library.db(), "SELECT * FROM practice_logs WHERE started_at >= ?1 ORDER BY started_at, id");
    st.bind(1, int_param(from));
    std::vector<PracticeLog> out;
    while (st.step()) out.push_back(read_practice_log_row(st));
    return out;
  });
}

}  // namespace quav::library
