#pragma once
// Practice logs: one per stretch of practice, kept when what was practised is deleted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/error.hpp"

namespace quav::library {

class Statement;
struct Library;

enum class PracticeKind { Exercise, Tab, Metronome, Chords, Scale };
const char* practice_kind_name(PracticeKind k);
std::optional<PracticeKind> practice_kind_from(std::string_view text);

// What was played: an exercise or a tab by id, or a tool by the name it gave.
struct Played {
  PracticeKind kind = PracticeKind::Exercise;
  std::string value;  // the id for exercise and tab, the name otherwise
};

struct PracticeLog {
  std::string id;
  PracticeKind kind = PracticeKind::Exercise;
  std::optional<std::string> exercise_id;
  std::optional<std::string> tab_id;
  std::string name;
  std::int64_t started_at = 0;
  std::uint32_t seconds = 0;
  bool operator==(const PracticeLog&) const = default;
};

PracticeLog read_practice_log_row(Statement& row);
LibStatus insert_practice_log(const Library& library, const Played& played, std::int64_t started_at,
                              std::uint32_t seconds);
LibResult<std::vector<PracticeLog>> list_practice_logs(const Library& library, std::int64_t from);

}  // namespace quav::library
