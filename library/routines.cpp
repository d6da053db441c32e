/*
 * Stores routines and their steps in two tables and reads them back; each operation that takes a
 * Library turns raised failures into its result through capture. A routine's row and its step rows
 * are written inside one Transaction, so a rejected step undoes the whole change. The order of
 * steps lives in the position column, which insert_routine_steps numbers from 0 and the step reads
 * sort by. An edit replaces the whole set of steps, while set_routine_step_minutes changes one in
 * place.
 */
#include "library/routines.hpp"

#include <unordered_map>

#include "library/library.hpp"
#include "library/sqlite.hpp"

namespace quav::library {

// Expects a statement that has just stepped onto a row. The steps stay empty here; list_routines
// attaches them from its second query.
Routine read_routine_row(Statement& row) {
  Routine r;
  r.id = row.text("id");
  r.name = row.text("name");
  r.favorite = row.flag("favorite");
  r.created_at = row.i64("created_at");
  r.last_run_at = row.opt_i64("last_run_at");
  return r;
}

// RoutineStep has no field for its routine, so the id travels beside it: list_routines groups by
// it and read_routine_steps drops it.
std::pair<std::string, RoutineStep> read_routine_step_row(Statement& row) {
  auto routine_id = row.text("routine_id");
  RoutineStep s{row.text("id"), row.text("exercise_id"), row.u32("minutes")};
  return {std::move(routine_id), std::move(s)};
}

LibResult<std::vector<Routine>> list_routines(const Library& library) {
  return capture([&] {
    std::vector<Routine> out;
    {
      Statement st(library.db(), "SELECT * FROM routines ORDER BY created_at DESC, id DESC");
      while (st.step()) out.push_back(read_routine_row(st));
    }
    std::unordered_map<std::string, std::vector<RoutineStep>> steps;
    // One query covers the steps of all routines. Within a routine the rows arrive by position, so
    // appending them keeps the order.
    Statement st(library.db(), "SELECT * FROM routine_steps ORDER BY routine_id, position, id");
    while (st.step()) {
      auto [routine_id, step] = read_routine_step_row(st);
      steps[routine_id].push_back(std::move(step));
    }
    // A routine without steps has no entry in the map and keeps its empty vector.
    for (auto& r : out)
      if (auto it = steps.find(r.id); it != steps.end()) r.steps = std::move(it->second);
    return out;
  });
}

namespace {

// Both ends count: 1 and 60 pass, 0 and 61 are refused.
bool minutes_ok(std::uint32_t m) { return m >= 1 && m <= 60; }

}  // namespace

// Opens no transaction itself, because SQLite refuses a BEGIN inside an open one. When the third
// step is rejected the first two are already inserted, and only the caller's rollback removes
// them.
LibResult<std::vector<RoutineStep>> insert_routine_steps(const Library& library, std::string_view routine_id,
                                                         const std::vector<RoutineStepFields>& steps) {
  return capture([&] {
    std::vector<RoutineStep> out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const auto& f = steps[i];
      {
        Statement check(library.db(), "SELECT 1 FROM exercises WHERE id = ?1");
        check.bind(1, std::string_view(f.exercise_id));
        if (!check.step()) raise(LibraryErrorKind::RoutineOutOfRange);
      }
      if (!minutes_ok(f.minutes)) raise(LibraryErrorKind::RoutineOutOfRange);
      RoutineStep step{new_id(), f.exercise_id, f.minutes};
      Statement st(
          library.db(),
          "INSERT INTO routine_steps (id, routine_id, position, exercise_id, minutes) VALUES (?1, ?2, ?3, ?4, ?5)");
      st.bind_all(std::string_view(step.id), routine_id, int_param(static_cast<std::int64_t>(i)),
                  std::string_view(step.exercise_id), int_param(step.minutes));
      st.run();
      out.push_back(std::move(step));
    }
    return out;
  });
}

LibResult<Routine> insert_routine(const Library& library, std::string_view name,
                                  const std::vector<RoutineStepFields>& steps) {
  return capture([&] {
    Routine r;
    r.name = trimmed(name);
    if (r.name.empty()) raise(LibraryErrorKind::BlankName);
    r.id = new_id();
    r.created_at = now_ms();
    // Begun only once the name has passed. If take raises below, the destructor of tx undoes the
    // routine's row as well.
    Transaction tx(library.db());
    {
      Statement st(library.db(),
                   "INSERT INTO routines (id, name, favorite, created_at, last_run_at) VALUES (?1, ?2, ?3, ?4, ?5)");
      st.bind_all(std::string_view(r.id), std::string_view(r.name), int_param(0), int_param(r.created_at), nullptr);
      st.run();
    }
    r.steps = take(insert_routine_steps(library, r.id, steps));
    tx.commit();
    return r;
  });
}

LibStatus update_routine(const Library& library, std::string_view id, std::string_view name,
                         const std::vector<RoutineStepFields>& steps) {
  return capture([&] {
    auto clean = trimmed(name);
    if (clean.empty()) raise(LibraryErrorKind::BlankName);
    Transaction tx(library.db());
    Statement st(library.db(), "UPDATE routines SET name = ?2 WHERE id = ?1");
    st.bind_all(id, std::string_view(clean));
    // No changed row means no such routine, so the call succeeds without adding steps to nothing.
    // A matched row counts even when its name stays the same.
    if (st.run() == 0) {
      tx.rollback();
      return;
    }
    // The new steps all get new ids, so step ids read before an update no longer match a row after
    // it.
    take(execute_with_id(library.db(), "DELETE FROM routine_steps WHERE routine_id = ?1", id));
    take(insert_routine_steps(library, id, steps));
    tx.commit();
  });
}

LibStatus set_routine_step_minutes(const Library& library, std::string_view step_id, std::uint32_t minutes) {
  return capture([&] {
    if (!minutes_ok(minutes)) raise(LibraryErrorKind::RoutineOutOfRange);
    Statement st(library.db(), "UPDATE routine_steps SET minutes = ?2 WHERE id = ?1");
    st.bind_all(step_id, int_param(minutes));
    st.run();
  });
}

LibResult<std::vector<RoutineStep>> read_routine_steps(const Library& library, std::string_view routine_id) {
  return capture([&] {
    Statement st(library.db(), "SELECT * FROM routine_steps WHERE routine_id = ?1 ORDER BY position, id");
    st.bind(1, routine_id);
    std::vector<RoutineStep> out;
    while (st.step()) out.push_back(read_routine_step_row(st).second);
    return out;
  });
}

// The copy goes through insert_routine, so it gets new ids, is not a favorite and has no last run.
// Names are not kept unique: duplicating "Scales" twice gives two routines called "Scales copy".
LibResult<Routine> duplicate_routine(const Library& library, std::string_view id) {
  return capture([&] {
    std::string name;
    {
      Statement st(library.db(), "SELECT * FROM routines WHERE id = ?1");
      st.bind(1, id);
      if (!st.step()) raise(LibraryErrorKind::RoutineOutOfRange);
      name = read_routine_row(st).name;
    }
    std::vector<RoutineStepFields> fields;
    for (auto& s : take(read_routine_steps(library, id))) fields.push_back({std::move(s.exercise_id), s.minutes});
    return take(insert_routine(library, name + " copy", fields));
  });
}

LibStatus set_routine_favorite(const Library& library, std::string_view id, bool favorite) {
  return capture([&] {
    Statement st(library.db(), "UPDATE routines SET favorite = ?2 WHERE id = ?1");
    st.bind_all(id, flag_param(favorite));
    st.run();
  });
}

LibStatus mark_routine_run(const Library& library, std::string_view id) {
  return capture([&] {
    Statement st(library.db(), "UPDATE routines SET last_run_at = ?2 WHERE id = ?1");
    st.bind_all(id, int_param(now_ms()));
    st.run();
  });
}

LibStatus delete_routine(const Library& library, std::string_view id) {
  return capture([&] { take(execute_with_id(library.db(), "DELETE FROM routines WHERE id = ?1", id)); });
}

}  // namespace quav::library
