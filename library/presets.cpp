/*
 * Stores metronome presets as rows of metronome_presets and turns rows back into Preset values.
 * Accents live in one integer column as a bit mask, so writes go through accents_to_bits and reads
 * through accents_from_bits, with the beat count deciding how many flags come back. Single-column
 * changes share update_one, while a change of settings rewrites the settings columns together.
 */
#include "library/presets.hpp"

#include "library/library.hpp"
#include "library/sqlite.hpp"

namespace quav::library {

// Bit i stands for beat i, counted from 0: {true, false, false, true} gives 1 + 8 = 9. Flags past
// the first 32 are dropped, which also keeps the shift within the width of the mask.
std::uint32_t accents_to_bits(const std::vector<bool>& accents) {
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < accents.size() && i < 32; ++i)
    if (accents[i]) mask |= 1u << i;
  return mask;
}

// Mask 9 with 4 beats gives back {true, false, false, true}. The result has one flag per beat up
// to 32, so accents beyond the beat count are lost and missing ones read as false.
std::vector<bool> accents_from_bits(std::uint32_t mask, std::uint32_t beats) {
  std::vector<bool> out(std::min<std::uint32_t>(beats, 32));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (mask >> i) & 1u;
  return out;
}

Preset read_preset_row(Statement& row) {
  Preset p;
  p.id = row.text("id");
  p.folder_id = row.opt_text("folder_id");
  p.name = row.text("name");
  p.bpm = row.u32("bpm");
  p.beats = row.u32("beats");
  // Needs p.beats, so the beats column is read first.
  p.accents = accents_from_bits(row.u32("accents"), p.beats);
  p.subdivision = row.text("subdivision");
  p.sound = row.text("sound");
  p.ramp_on = row.flag("ramp_on");
  // Filled by position, so the columns must follow the field order of Ramp.
  p.ramp = Ramp{row.u32("ramp_start"), row.u32("ramp_target"), row.u32("ramp_increase"), row.u32("ramp_every")};
  p.count_in = row.flag("count_in");
  p.favorite = row.flag("favorite");
  p.created_at = row.i64("created_at");
  p.last_played_at = row.opt_i64("last_played_at");
  return p;
}

LibResult<std::vector<Preset>> list_presets(const Library& library) {
  return capture([&] {
    // Newest first; id decides between presets with the same creation time.
    Statement st(library.db(), "SELECT * FROM metronome_presets ORDER BY created_at DESC, id DESC");
    std::vector<Preset> out;
    while (st.step()) out.push_back(read_preset_row(st));
    return out;
  });
}

LibResult<WithFolders<Preset>> list_presets_with_folders(const Library& library) {
  return add_folders(library, list_presets(library), Collection::Presets);
}

LibResult<Preset> insert_preset(const Library& library, std::string_view name, const PresetSettings& s) {
  return capture([&] {
    auto clean = trimmed(name);
    if (clean.empty()) raise(LibraryErrorKind::BlankName);
    auto id = new_id();
    auto now = now_ms();
    {
      // The new row has no folder and is not a favourite; ?14 fills both created_at and
      // last_played_at, so a fresh preset counts as played at its creation.
      Statement st(
          library.db(),
          "INSERT INTO metronome_presets (id, folder_id, name, bpm, beats, accents, subdivision, sound, "
          "ramp_on, ramp_start, ramp_target, ramp_increase, ramp_every, count_in, favorite, created_at, "
          "last_played_at) VALUES (?1, NULL, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 0, ?14, ?14)");
      st.bind_all(std::string_view(id), std::string_view(clean), int_param(s.bpm), int_param(s.beats),
                  int_param(accents_to_bits(s.accents)), std::string_view(s.subdivision), std::string_view(s.sound),
                  flag_param(s.ramp_on), int_param(s.ramp.start), int_param(s.ramp.target), int_param(s.ramp.increase),
                  int_param(s.ramp.every), flag_param(s.count_in), int_param(now));
      st.run();
    }
    // Reading the row back returns what was stored, for example accents cut or padded to the beat
    // count.
    Statement back(library.db(), "SELECT * FROM metronome_presets WHERE id = ?1");
    back.bind(1, std::string_view(id));
    if (!back.step()) raise(LibraryError::database("the preset was just inserted"));
    return read_preset_row(back);
  });
}

// Leaves the name, folder, favourite flag and both timestamps as they are.
LibStatus update_preset_settings(const Library& library, std::string_view id, const PresetSettings& s) {
  return capture([&] {
    Statement st(library.db(),
                 "UPDATE metronome_presets SET bpm = ?2, beats = ?3, accents = ?4, subdivision = ?5, sound = ?6, "
                 "ramp_on = ?7, ramp_start = ?8, ramp_target = ?9, ramp_increase = ?10, ramp_every = ?11, "
                 "count_in = ?12 WHERE id = ?1");
    st.bind_all(id, int_param(s.bpm), int_param(s.beats), int_param(accents_to_bits(s.accents)),
                std::string_view(s.subdivision), std::string_view(s.sound), flag_param(s.ramp_on),
                int_param(s.ramp.start), int_param(s.ramp.target), int_param(s.ramp.increase), int_param(s.ramp.every),
                flag_param(s.count_in));
    st.run();
  });
}

namespace {

// The SQL must take the id as ?1 and the new value as ?2, whatever their order in the text. No
// check is made here that a row matched.
void update_one(const Library& library, const char* sql, std::string_view id, const Param& value) {
  Statement st(library.db(), sql);
  st.bind(1, id);
  st.bind(2, value);
  st.run();
}

}  // namespace

LibStatus rename_preset(const Library& library, std::string_view id, std::string_view name) {
  return capture([&] {
    auto clean = trimmed(name);
    // A blank name keeps the old one and counts as success, whereas insert_preset raises
    // BlankName.
    if (clean.empty()) return;
    update_one(library, "UPDATE metronome_presets SET name = ?2 WHERE id = ?1", id, std::string_view(clean));
  });
}

LibStatus set_preset_favorite(const Library& library, std::string_view id, bool favorite) {
  return capture([&] {
    update_one(library, "UPDATE metronome_presets SET favorite = ?2 WHERE id = ?1", id, flag_param(favorite));
  });
}

LibStatus move_preset(const Library& library, std::string_view id, const std::optional<std::string>& folder_id) {
  return capture([&] {
    update_one(library, "UPDATE metronome_presets SET folder_id = ?2 WHERE id = ?1", id, opt_text_param(folder_id));
  });
}

LibStatus mark_preset_played(const Library& library, std::string_view id) {
  return capture([&] {
    update_one(library, "UPDATE metronome_presets SET last_played_at = ?2 WHERE id = ?1", id, int_param(now_ms()));
  });
}

LibStatus delete_preset(const Library& library, std::string_view id) {
  return capture([&] { take(execute_with_id(library.db(), "DELETE FROM metronome_presets WHERE id = ?1", id)); });
}

}  // namespace quav::library
