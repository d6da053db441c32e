/*
 * Keeps chord progressions in chord_progressions, with the blocks as JSON text in the chords
 * column. Inserts and updates pass through write_blocks_json, which checks the timeline before
 * producing text, so bad blocks stop the call before the table is touched. Reads go from text to
 * JSON to Block and check the shape of the document, not the limits on time, bass or frets. The
 * public JSON readers and the row reader share the same block parser.
 */
#include "library/progressions.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "library/catalogues.hpp"
#include "library/doc_read.hpp"
#include "library/library.hpp"
#include "library/sqlite.hpp"

namespace quav::library {

using ojson = nlohmann::ordered_json;

ojson blocks_json(const std::vector<Block>& blocks) {
  ojson list = ojson::array();
  for (const auto& b : blocks) {
    ojson j;
    j["chord"] = b.chord;
    // bass is written even when absent, as null, while absent frets are left out altogether.
    j["bass"] = b.bass ? ojson(*b.bass) : ojson(nullptr);
    j["start"] = b.start;
    j["length"] = b.length;
    if (b.frets) {
      j["frets"] = ojson::array();
      for (const auto& f : *b.frets) j["frets"].push_back(f ? ojson(*f) : ojson(nullptr));
    }
    list.push_back(std::move(j));
  }
  return list;
}

LibResult<std::string> write_blocks_json(const std::vector<Block>& blocks, std::uint32_t bars) {
  const auto& own = read_tunings_table().own;
  auto out_of_range = [] { return fail(LibraryErrorKind::ProgressionOutOfRange); };
  if (blocks.empty() || blocks.size() > 128) return out_of_range();
  // End of the last block accepted so far; blocks must come in time order without overlap, though
  // gaps are allowed.
  std::uint64_t previous_end = 0;
  for (const auto& b : blocks) {
    // Trimming is only for the test; the chord is stored as given.
    if (trim_unicode(b.chord).empty()) return out_of_range();
    if (b.bass && *b.bass > 11) return out_of_range();
    // Times lie on a grid of 480 ticks, 8 steps to a bar, so 16 bars hold at most 128 blocks, the
    // same limit as above.
    if (b.start % 480 != 0 || b.length == 0 || b.length % 480 != 0) return out_of_range();
    if (b.start < previous_end) return out_of_range();
    // Added in 64 bits because a 32-bit sum could wrap: start 4294967040 plus length 480 would
    // become 224 and pass the limit below.
    std::uint64_t end = std::uint64_t{b.start} + b.length;
    if (end > 16 * kTicksPerBar) return out_of_range();
    previous_end = end;
    if (b.frets) {
      if (b.frets->size() < own.fewest_strings || b.frets->size() > own.most_strings) return out_of_range();
      for (const auto& f : *b.frets)
        if (f && *f > 24) return out_of_range();
    }
  }
  // A last block ending at 3840 fits 1 bar exactly; one ending at 4320 needs bars to be 2 or more.
  if (bars < 1 || bars > 16 || previous_end > std::uint64_t{bars} * kTicksPerBar) return out_of_range();
  return dump_json(blocks_json(blocks));
}

namespace {

Block read_one_block(const nlohmann::json& v) {
  const auto& o = doc::object(v, "struct Block");
  Block b;
  b.chord = doc::text(doc::need(o, "chord"));
  if (auto* bass = doc::maybe(o, "bass")) b.bass = doc::u8(*bass);
  b.start = doc::u32(doc::need(o, "start"));
  b.length = doc::u32(doc::need(o, "length"));
  if (auto* frets = doc::maybe(o, "frets")) {
    // Creates the list before the loop, so an empty array stays distinct from no frets at all.
    b.frets.emplace();
    for (const auto& f : doc::array(*frets)) b.frets->push_back(f.is_null() ? std::nullopt : std::optional(doc::u8(f)));
  }
  return b;
}

std::vector<Block> read_block_list(const nlohmann::json& v) {
  std::vector<Block> out;
  for (const auto& b : doc::array(v)) out.push_back(read_one_block(b));
  return out;
}

}  // namespace

Result<Block> read_block(const nlohmann::json& value) {
  return doc::read_value<Block>([&] { return read_one_block(value); });
}

Result<std::vector<Block>> read_blocks(const nlohmann::json& value) {
  return doc::read_value<std::vector<Block>>([&] { return read_block_list(value); });
}

Progression read_progression_row(Statement& row) {
  Progression p;
  p.id = row.text("id");
  p.name = row.text("name");
  int col = row.column("chords");
  auto blocks = doc::read_text<std::vector<Block>>(row.text(col), read_block_list);
  // Text that does not read as blocks fails the row here, before value() is taken from an error.
  if (!blocks.ok()) row.conversion_failure(col, blocks.error());
  p.chords = std::move(blocks).value();
  p.bars = row.u32("bars");
  p.created_at = row.i64("created_at");
  return p;
}

LibResult<std::vector<Progression>> list_progressions(const Library& library) {
  return capture([&] {
    Statement st(library.db(), "SELECT * FROM chord_progressions ORDER BY created_at DESC, id DESC");
    std::vector<Progression> out;
    while (st.step()) out.push_back(read_progression_row(st));
    return out;
  });
}

LibResult<Progression> insert_progression(const Library& library, std::string_view name,
                                          const std::vector<Block>& blocks, std::uint32_t bars) {
  return capture([&] {
    // created_at stays 0 until the name and blocks have passed their checks.
    Progression p{new_id(), trimmed(name), blocks, bars, 0};
    if (p.name.empty()) raise(LibraryErrorKind::BlankName);
    auto text = take(write_blocks_json(blocks, bars));
    p.created_at = now_ms();
    Statement st(library.db(),
                 "INSERT INTO chord_progressions (id, name, chords, bars, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
    st.bind_all(std::string_view(p.id), std::string_view(p.name), std::string_view(text), int_param(bars),
                int_param(p.created_at));
    st.run();
    return p;
  });
}

// Unlike in rename_progression, a blank name is an error here, and it is reported before any fault
// in the blocks. created_at is not changed.
LibStatus update_progression(const Library& library, std::string_view id, std::string_view name,
                             const std::vector<Block>& blocks, std::uint32_t bars) {
  return capture([&] {
    auto clean = trimmed(name);
    if (clean.empty()) raise(LibraryErrorKind::BlankName);
    auto text = take(write_blocks_json(blocks, bars));
    Statement st(library.db(), "UPDATE chord_progressions SET name = ?2, chords = ?3, bars = ?4 WHERE id = ?1");
    st.bind_all(id, std::string_view(clean), std::string_view(text), int_param(bars));
    st.run();
  });
}

LibStatus rename_progression(const Library& library, std::string_view id, std::string_view name) {
  return capture([&] {
    auto clean = trimmed(name);
    // Returns success with the old name kept.
    if (clean.empty()) return;
    Statement st(library.db(), "UPDATE chord_progressions SET name = ?2 WHERE id = ?1");
    st.bind_all(id, std::string_view(clean));
    st.run();
  });
}

LibStatus delete_progression(const Library& library, std::string_view id) {
  return capture([&] { take(execute_with_id(library.db(), "DELETE FROM chord_progressions WHERE id = ?1", id)); });
}

}  // namespace quav::library
