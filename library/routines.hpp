/*
 * Declares the routine records and the operations on them. RoutineStepFields is what a caller
 * passes in, without an id, and RoutineStep is what comes back once insertion has given it one.
 * Statement and Library are only forward declared, which is enough for reference parameters.
 */
#pragma once
// Routines: named, ordered lists of exercises, each with its minutes.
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

struct RoutineStep {
  std::string id;
  std::string exercise_id;
  std::uint32_t minutes = 0;
  bool operator==(const RoutineStep&) const = default;
};

struct RoutineStepFields {
  std::string exercise_id;
  // Must be set to 1 to 60 before storing; the default of 0 is refused.
  std::uint32_t minutes = 0;
};

struct Routine {
  std::string id;
  std::string name;
  bool favorite = false;
  std::int64_t created_at = 0;
  // Empty until mark_routine_run first stores a time.
  std::optional<std::int64_t> last_run_at;
  // In playing order, with no position field: the index in the vector is the position stored.
  std::vector<RoutineStep> steps;
  bool operator==(const Routine&) const = default;
};

Routine read_routine_row(Statement& row);
std::pair<std::string, RoutineStep> read_routine_step_row(Statement& row);

LibResult<std::vector<Routine>> list_routines(const Library& library);
LibResult<Routine> insert_routine(const Library& library, std::string_view name,
                                  const std::vector<RoutineStepFields>& steps);
// Inside the caller's transaction.
LibResult<std::vector<RoutineStep>> insert_routine_steps(const Library& library, std::string_view routine_id,
                                                         const std::vector<RoutineStepFields>& steps);
LibStatus update_routine(const Library& library, std::string_view id, std::string_view name,
                         const std::vector<RoutineStepFields>& steps);
LibStatus set_routine_step_minutes(const Library& library, std::string_view step_id, std::uint32_t minutes);
LibResult<std::vector<RoutineStep>> read_routine_steps(const Library& library, std::string_view routine_id);
// An unknown id is an error here, while update_routine and the setters accept it and change
// nothing.
LibResult<Routine> duplicate_routine(const Library& library, std::string_view id);
LibStatus set_routine_favorite(const Library& library, std::string_view id, bool favorite);
LibStatus mark_routine_run(const Library& library, std::string_view id);
LibStatus delete_routine(const Library& library, std::string_view id);

}  // namespace quav::library
