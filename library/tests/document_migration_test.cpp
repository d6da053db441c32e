// Entries 11, 16 and 17 rewrite the exercises' documents in one pass; every row must end byte for
// byte as the entries' own statements, run one after another, leave it. The reference below is
// those statements as they were before the pass.
#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "library/migrations.hpp"
#include "library/sqlite.hpp"
#include "library/tests/helpers.hpp"

namespace quav::library {
namespace {

using testing::build_library_at;
using testing::RawDb;
using testing::TempDir;

// Reproduces entry 11 in two phases: gather the chord lists of the chordChange exercises, then
// write back those that convert_chord_text changes. json_extract hands over an array as its JSON
// text but a string without its quotes, so a document whose chords value is the string
// ["x/C/chords-db"] parses as an array here as well and is treated like a real list.
void reference_chord_kinds(sqlite3* db) {
  // The rows are collected first and the SELECT's scope closes before the UPDATE is prepared, so
  // the table is not rewritten while a query is still walking it.
  std::vector<std::pair<std::string, std::optional<std::string>>> rows;
  {
    // A missing or null list arrives as SQL NULL and a number as a number; neither is text, so
    // both become nullopt. An object arrives as text and is only turned away later, by the array
    // test.
    Statement st(db,
                 "SELECT id, json_extract(content, '$.chords') FROM exercises\n"
                 "WHERE json_extract(content, '$.type') = 'chordChange'");
    while (st.step()) rows.emplace_back(st.text(0), st.is_text(1) ? std::optional(st.text(1)) : std::nullopt);
  }
  // json() makes the bound text go in as an array; without it json_set would store the list as one
  // quoted string.
  Statement up(db, "UPDATE exercises SET content = json_set(content, '$.chords', json(?1)) WHERE id = ?2");
  for (const auto& [id, chords] : rows) {
    if (!chords) continue;
    auto parsed = parse_json_strict(*chords);
    // Text that is no JSON array is not an error at this point: the row keeps its bytes and the
    // loop goes on.
    if (!parsed.ok() || !parsed->is_array()) continue;
    nlohmann::ordered_json converted = nlohmann::ordered_json::array();
    // One element of another kind spoils the whole list: ["x/C/chords-db",3] stays as stored, its
    // first element included, because the break leaves all_strings false.
    bool all_strings = true;
    bool changed = false;
    for (const auto& element : *parsed) {
      if (!element.is_string()) {
        all_strings = false;
        break;
      }
      const auto& before = element.get_ref<const std::string&>();
      auto after = convert_chord_text(before);
      // Tracks whether any element differs after conversion. An unchanged list must not reach the
      // UPDATE, since json_set writes the whole document anew and could alter white space the
      // comparison looks at.
      changed = changed || after != before;
      converted.push_back(std::move(after));
    }
    if (!all_strings || !changed) continue;
    auto list = dump_json(converted);
    up.bind_all(std::string_view(list), std::string_view(id));
    up.run();
    // The statement is reused for the next row, and SQLite takes new bindings only after a reset.
    up.reset();
  }
}

// The WHERE clauses admit five sounds and the CASE names three, so ELSE is reached by groove6_4
// and groove7_4 alone, which become click. An exercise without a sound yields NULL, which IN does
// not match, and stays untouched.
const char* const kReference16 = R"sql(
UPDATE metronome_presets SET sound = CASE sound
    WHEN 'groove4th' THEN 'punk-skate-beat'
    WHEN 'groove8th' THEN 'rock-straight-eighths'
    WHEN 'groove16th' THEN 'rock-halftime-sixteenths'
    ELSE 'click'
  END
WHERE sound IN ('groove4th', 'groove8th', 'groove16th', 'groove6_4', 'groove7_4');
UPDATE exercises SET practice = json_set(practice, '$.metronome.sound',
  CASE json_extract(practice, '$.metronome.sound')
    WHEN 'groove4th' THEN 'punk-skate-beat'
    WHEN 'groove8th' THEN 'rock-straight-eighths'
    WHEN 'groove16th' THEN 'rock-halftime-sixteenths'
    ELSE 'click'
  END)
WHERE json_extract(practice, '$.metronome.sound')
  IN ('groove4th', 'groove8th', 'groove16th', 'groove6_4', 'groove7_4');
)sql";

// Runs after entry 16 and sees its results: a tab with groove4th first becomes punk-skate-beat and
// then click, while a range ending at 16 leaves it at punk-skate-beat. A sound of another kind,
// such as 5, also differs from 'click' and is replaced; a JSON null reads as SQL NULL and is kept.
const char* const kReference17 = R"sql(
UPDATE exercises SET practice = json_set(practice, '$.metronome.sound', 'click')
WHERE json_extract(content, '$.type') = 'tab'
  AND json_extract(practice, '$.metronome.sound') IS NOT NULL
  AND json_extract(practice, '$.metronome.sound') <> 'click';
)sql";

// Entries from+1 .. to, the three document entries as they were written before the pass.
LibStatus reference_migrations(sqlite3* db, std::uint32_t from, std::uint32_t to) {
  // Each entry gets its own turn, the other ones through run_migrations with a range of one, so
  // the three document entries are never combined on this side.
  for (std::uint32_t n = from + 1; n <= to; ++n) {
    auto status = n == 11   ? capture([&] { reference_chord_kinds(db); })
                  : n == 16 ? capture([&] { exec_batch(db, kReference16); })
                  : n == 17 ? capture([&] { exec_batch(db, kReference17); })
                            : run_migrations(db, n - 1, n);
    // Stops at the first failing entry, so the error returned is that entry's own and can be
    // compared with the one from the pass.
    if (!status.ok()) return status;
  }
  return {};
}

// The argument is spliced in as raw JSON, so a string has to bring its own quotes: "5" gives the
// number 5, while R"("click")" gives the string.
std::string sound_doc(const char* sound) {
  return std::string(R"({"countIn":true,"metronome":{"sound":)") + sound + R"(,"volume":100},"round":60})";
}

// Both documents are kept as raw text, not parsed values, so that spacing, escapes and repeated
// keys reach the table exactly as written.
struct Row {
  std::string content, practice;
};

// Documents the program writes, and the odd ones a file may hold: white space, escapes, keys
// given twice, values of other kinds, nesting, raw and invalid UTF-8.
std::vector<Row> rows() {
  // The three usual contents meet different entries: a tab is subject to 16 and 17, a chord change
  // to 11 and 16, a scale to 16 alone.
  const std::string tab = R"({"type":"tab","track":0,"bars":{"first":1,"last":8},"along":[1]})";
  const std::string chords = R"({"type":"chordChange","chords":["x/C/chords-db","x/Am7/chords-db","G:major"]})";
  const std::string scale = R"({"type":"scale","tuning":"standardE","root":4,"pattern":"minorPentatonic"})";
  // A sound that needs rewriting next to 70 nested arrays, so the document has to be carried
  // through at depth 71, counting the outer object.
  std::string deep = R"({"metronome":{"sound":"groove4th"},"deep":)";
  for (int i = 0; i < 70; ++i) deep += "[";
  for (int i = 0; i < 70; ++i) deep += "]";
  deep += "}";
  return {
      {tab, sound_doc(R"("groove4th")")},
      {tab, sound_doc(R"("click")")},
      {tab, sound_doc(R"("rock-straight-eighths")")},
      {tab, sound_doc(R"("Click")")},
      {chords, sound_doc(R"("groove8th")")},
      {scale, sound_doc(R"("groove16th")")},
      {scale, sound_doc(R"("groove6_4")")},
      {scale, sound_doc(R"("punk-skate-beat")")},
      {R"( { "type" : "chordChange" , "chords" : [ "x/C/chords-db" , "C:major" ] } )",
       "{ \"metronome\" : { \"sound\" : \"groove7_4\" } ,\n\t\"x\" : [ 1 , 2.5e+3 , -0 , \"a b\" ] }\r\n"},
      {" {\"type\" : \"tab\"}\n", " {\"metronome\":{\"sound\":\"groove4th\"}} "},
      {tab, sound_doc(R"("groove\u0034th")")},
      {tab, R"({"metron\u006fme":{"sound":"groove4th"}})"},
      {tab, R"({"metronome":{"sound":"groove4th"},"metronome":{"sound":"click"}})"},
      {tab, R"({"metronome":{"sound":"groove4th","sound":"click"}})"},
      {R"({"type":"tab","type":"scale"})", sound_doc(R"("groove8th")")},
      {R"({"type":"t\u0061b"})", sound_doc(R"("groove8th")")},
      {tab, sound_doc("5")},
      {tab, sound_doc("true")},
      {tab, sound_doc("null")},
      {tab, sound_doc(R"({"a":1})")},
      {tab, sound_doc("[1]")},
      {tab, R"({"metronome":"groove4th"})"},
      {tab, R"({"metronome":[{"sound":"groove4th"}]})"},
      {tab, R"([{"metronome":{"sound":"groove4th"}}])"},
      {R"("tab")", sound_doc(R"("groove4th")")},
      {R"({"type":"chordChange","chords":"[\"x/C/chords-db\"]"})", "{}"},
      {R"({"type":"chordChange","chords":["x\/C\/chords-db","C:maj\u006fr","x/F#m7/chords-db"]})", "{}"},
      {R"({"type":"chordChange","chords":["C:major"]})", sound_doc(R"("click")")},
      {R"({"type":"chordChange","chords":["x/C/chords-db",3]})", "{}"},
      {R"({"type":"chordChange","chords":{"a":"x/C/chords-db"}})", "{}"},
      {R"({"type":"chordChange","chords":[],"x":1E400})", "{}"},
      {R"({"type":"chordChange","chords":["x/C/chords-db"],"chords":["x/G/chords-db"]})", "{}"},
      // Lists the pass splices from their own bytes, and ones it hands to the decoding path.
      {"{\"type\":\"chordChange\",\"chords\":[\"x/D/chords-db\",\"\xc3\x9c\x7f\",\"x/Eb/chords-db\"]}", "{}"},
      {R"({"type":"chordChange","chords":["x/Bb7/chords-db","x/C/chords-db\u0021"]})", "{}"},
      {R"({"type":"chordChange","chords":[{"a":1},"x/C/chords-db"]})", "{}"},
      {R"({"type":"chordChange","chords":["x/G/chords-db",["x/C/chords-db"]]})", "{}"},
      {R"({"type":"chordChange","chords":[ "x/A/chords-db" ,"x/Q/chords-db", "x/F#m7/chords-db" ]})", "{}"},
      {R"({"type":"tab","name":"Übung ✓"})", R"({"metronome":{"sound":"groove4th"},"note":"日本"})"},
      {tab, "{\"metronome\":{\"sound\":\"groove4th\"},\"n\":\"\xff\xfe\"}"},
      {tab, deep},
      {"{}", "{}"},
  };
}

// A file at `version` holding the rows, and presets with old and new sounds.
void fill(const std::filesystem::path& folder, std::uint32_t version, const std::vector<Row>& docs) {
  build_library_at(folder, version);
  RawDb db(folder / kLibraryFileName);
  // p1 holds a sound that entry 16 turns into punk-skate-beat, p2 one that its WHERE passes over.
  // In the range starting at 16 that entry no longer runs, so p1 keeps groove4th on both sides.
  db.exec(
      "INSERT INTO metronome_presets (id, name, bpm, beats, accents, subdivision, sound, ramp_on, ramp_start, "
      "ramp_target, ramp_increase, ramp_every, count_in, created_at) VALUES "
      "('p1', 'A', 120, 4, 1, 'none', 'groove4th', 0, 80, 120, 4, 4, 1, 1),"
      "('p2', 'B', 120, 4, 1, 'none', 'click', 0, 80, 120, 4, 4, 1, 2)");
  Statement insert(db.get(),
                   "INSERT INTO exercises (id, name, target_bpm, content, created_at, practice) "
                   "VALUES (?1, 'x', 100, ?2, 1, ?3)");
  int n = 0;
  for (const auto& d : docs) {
    // Ids run e1, e2 and so on in the order of the list, the same in both files, so equal
    // positions in the two results mean the same document.
    const std::string id = "e" + std::to_string(++n);
    insert.bind_all(std::string_view(id), std::string_view(d.content), std::string_view(d.practice));
    insert.run();
    insert.reset();
  }
}

// Every stored value of the rewritten tables, its type and bytes.
std::vector<std::string> contents(const std::filesystem::path& folder) {
  RawDb db(folder / kLibraryFileName);
  // hex shows each byte, so invalid UTF-8 and white space compare exactly, and typeof catches a
  // value stored as a blob where text with the same bytes was expected.
  auto out = db.rows(
      "SELECT rowid, id, typeof(content), hex(content), typeof(practice), hex(practice) FROM exercises ORDER BY "
      "rowid");
  for (auto& row : db.rows("SELECT id, sound FROM metronome_presets ORDER BY rowid")) out.push_back(row);
  return out;
}

// For each range, two files are filled alike, one migrated by a single run_migrations call and the
// other entry by entry through the reference, and their contents compared row by row.
TEST(ExerciseDocuments, OnePassLeavesEveryRowAsTheEntriesStatementsDo) {
  // From 10 all three entries run, from 12 the sounds and the click, from 16 the click alone;
  // up to 16 the click is left out.
  const std::pair<std::uint32_t, std::uint32_t> ranges[] = {{10, 22}, {12, 22}, {16, 22}, {10, 16}, {10, 11}};
  const auto docs = rows();
  for (auto [from, to] : ranges) {
    SCOPED_TRACE(::testing::Message() << from << " -> " << to);
    TempDir ours, reference;
    fill(ours.path(), from, docs);
    fill(reference.path(), from, docs);
    {
      // The inner scope closes this connection before contents opens the file again to read the
      // result.
      RawDb db(ours / kLibraryFileName);
      auto r = run_migrations(db.get(), from, to);
      ASSERT_TRUE(r.ok()) << r.error().text();
      // The pass's SQL function goes with it: nothing may call into it once it is over.
      sqlite3_stmt* st = nullptr;
      // Preparing is enough to prove the function gone, since SQLite resolves function names at
      // that point. On failure st is null, and finalizing null does nothing.
      EXPECT_NE(sqlite3_prepare_v2(db.get(), "SELECT quav_document(1, 'e1', '{}', '{}', 0)", -1, &st, nullptr),
                SQLITE_OK);
      sqlite3_finalize(st);
    }
    {
      RawDb db(reference / kLibraryFileName);
      auto r = reference_migrations(db.get(), from, to);
      ASSERT_TRUE(r.ok()) << r.error().text();
    }
    const auto got = contents(ours.path()), want = contents(reference.path());
    // Must stop the test on a mismatch, because the loop below indexes want by got's size.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "row " << i;
  }
}

// Runs the full range 10 to 22 over a file with one bad document and expects the pass and the
// reference to agree on success and on the error's text.
TEST(ExerciseDocuments, AMalformedDocumentFailsAsTheEntriesStatementsDo) {
  const Row bad[] = {
      {"not json", "{}"},
      {R"({"type":"tab"})", R"({"metronome":)"},
      {R"({"type":"tab",})", "{}"},
      {R"({"type":"scale"})", "{\"metronome\":{\"sound\":\"a\x01\"}}"},
      // Entry 11 reads the list as checked text: one invalid byte in it stops the open.
      {"{\"type\":\"chordChange\",\"chords\":[\"x/C/chords-db\",\"\xc3\"]}", "{}"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.content + " / " + b.practice);
    // A good row that needs rewriting comes before the bad one, so there is work ahead of the
    // failure.
    const std::vector<Row> docs{{R"({"type":"tab"})", sound_doc(R"("groove4th")")}, b};
    TempDir ours, reference;
    fill(ours.path(), 10, docs);
    fill(reference.path(), 10, docs);
    RawDb a(ours / kLibraryFileName), r(reference / kLibraryFileName);
    const auto got = run_migrations(a.get(), 10, 22), want = reference_migrations(r.get(), 10, 22);
    // Only agreement is asked for, not failure: a document that both sides accept passes too.
    EXPECT_EQ(got.ok(), want.ok());
    // error() is read only when both sides failed; a disagreement has already been reported by the
    // check above.
    if (!got.ok() && !want.ok()) {
      EXPECT_EQ(got.error().text(), want.error().text());
    }
  }
}

}  // namespace
}  // namespace quav::library
