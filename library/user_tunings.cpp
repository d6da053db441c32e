/*
 * Reads, checks and writes the rows of the tunings table. Insert and update both go through
 * validate_tuning first and store the trimmed name it returns, not the one passed in. The string
 * pitches live in one column as JSON text, which tuning_strings_json writes and read_tuning_row
 * parses. Inside a method a failure leaves by raise or take, and capture hands it back as the
 * method's result.
 */
#include "library/user_tunings.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "library/catalogues.hpp"
#include "library/doc_read.hpp"
#include "library/library.hpp"
#include "library/sqlite.hpp"
#include "library/text.hpp"

namespace quav::library {

std::string new_tuning_id() { return "custom-" + new_id(); }

CustomTuning read_tuning_row(Statement& row) {
  CustomTuning t;
  t.id = row.text("id");
  t.name = row.text("name");
  t.instrument = row.text("instrument");
  int col = row.column("strings");
  auto strings = doc::read_text<std::vector<std::uint8_t>>(row.text(col), [](const nlohmann::json& v) {
    std::vector<std::uint8_t> out;
    for (const auto& p : doc::array(v)) out.push_back(doc::u8(p));
    return out;
  });
  // This call has to leave by raising, since the next line takes the value without another check.
  if (!strings.ok()) row.conversion_failure(col, strings.error());
  t.strings = std::move(strings).value();
  t.short_string = row.opt_u8("short_string");
  t.flats = row.flag("flats");
  t.created_at = row.i64("created_at");
  return t;
}

LibResult<std::vector<CustomTuning>> list_user_tunings(const Library& library) {
  return capture([&] {
    // NOCASE folds ASCII letters only, so this order is looser than the Unicode comparison used
    // for clashes. The id settles ties, which keeps equal names in a fixed order.
    Statement st(library.db(), "SELECT * FROM tunings ORDER BY name COLLATE NOCASE, id");
    std::vector<CustomTuning> out;
    while (st.step()) out.push_back(read_tuning_row(st));
    return out;
  });
}

std::string tuning_strings_json(const std::vector<std::uint8_t>& strings) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (auto s : strings) j.push_back(s);
  return dump_json(j);
}

// Names clash only within one instrument. The caller passes its name already lowered, and each
// stored name is lowered here. An id marks the tuning being edited, which is skipped so that it
// can keep its own name; without an id every row is compared.
bool user_tuning_name_taken(const std::vector<CustomTuning>& tunings, std::string_view instrument,
                            std::string_view lowered_name, const std::optional<std::string>& id) {
  for (const auto& t : tunings) {
    if (id && t.id == *id) continue;
    if (t.instrument == instrument && unicode_lowercase(t.name) == lowered_name) return true;
  }
  return false;
}

LibResult<std::string> validate_tuning(const Library& library, const TuningFields& fields,
                                       const std::optional<std::string>& id) {
  return capture([&]() -> std::string {
    const auto& table = read_tunings_table();
    const auto& own = table.own;
    auto name = trimmed(fields.name);
    auto chars = code_point_count(name);
    // The length is counted in code points after trimming, so a name of spaces counts as 0 and is
    // refused, and a two-byte letter counts as 1.
    if (chars < 1 || chars > own.name_length) raise(LibraryErrorKind::TuningOutOfRange);
    if (!table.has_instrument(fields.instrument)) raise(LibraryErrorKind::TuningOutOfRange);
    if (fields.strings.size() < own.fewest_strings || fields.strings.size() > own.most_strings)
      raise(LibraryErrorKind::TuningOutOfRange);
    for (auto p : fields.strings)
      if (p < own.lowest_pitch || p > own.highest_pitch) raise(LibraryErrorKind::TuningOutOfRange);
    // The short string is bounded as a zero-based index: with five strings, 4 passes and 5 is
    // refused.
    if (fields.short_string && *fields.short_string >= fields.strings.size()) raise(LibraryErrorKind::TuningOutOfRange);
    auto lowered = unicode_lowercase(name);
    bool built_in = false;
    for (const auto& t : table.tunings)
      built_in = built_in || (t.instrument == fields.instrument && unicode_lowercase(t.name) == lowered);
    // The database is read only after the checks on the fields and the built-in table have been
    // set up, so a bad field raises without a query.
    auto users = take(list_user_tunings(library));
    if (built_in || user_tuning_name_taken(users, fields.instrument, lowered, id))
      raise(LibraryErrorKind::TuningOutOfRange);
    return name;
  });
}

LibResult<std::uint32_t> count_user_tunings(const Library& library) {
  return capture([&] {
    Statement st(library.db(), "SELECT count(*) FROM tunings");
    // A bare count(*) gives one row even for an empty table, so no row at all is an error and not
    // a count of zero.
    if (!st.step()) raise(LibraryError::database("Query returned no rows"));
    return st.u32(0);
  });
}

LibResult<CustomTuning> insert_user_tuning(const Library& library, const TuningFields& fields) {
  return capture([&] {
    auto name = take(validate_tuning(library, fields, std::nullopt));
    // The count is of rows already stored, so equality is refused too: with a limit of 3, the
    // third insert sees 2 and passes, and the fourth sees 3 and raises.
    if (take(count_user_tunings(library)) >= read_tunings_table().own.most) raise(LibraryErrorKind::TuningOutOfRange);
    // The record is filled first and the row is bound from it, so the returned tuning carries the
    // same id and creation time as the stored one.
    CustomTuning t{new_tuning_id(),     std::move(name), fields.instrument, fields.strings,
                   fields.short_string, fields.flats,    now_ms()};
    auto strings = tuning_strings_json(t.strings);
    Statement st(library.db(),
                 "INSERT INTO tunings (id, name, instrument, strings, short_string, flats, created_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    st.bind_all(std::string_view(t.id), std::string_view(t.name), std::string_view(t.instrument),
                std::string_view(strings), opt_int_param(t.short_string), flag_param(t.flats), int_param(t.created_at));
    st.run();
    return t;
  });
}

LibStatus update_user_tuning(const Library& library, std::string_view id, const TuningFields& fields) {
  return capture([&] {
    // Passing the id keeps the tuning's own row out of the name check, so saving it under an
    // unchanged name works. The creation time is not among the updated columns and keeps its
    // value.
    auto name = take(validate_tuning(library, fields, std::string(id)));
    auto strings = tuning_strings_json(fields.strings);
    Statement st(library.db(),
                 "UPDATE tunings SET name = ?2, instrument = ?3, strings = ?4, short_string = ?5, flats = ?6 "
                 "WHERE id = ?1");
    st.bind_all(id, std::string_view(name), std::string_view(fields.instrument), std::string_view(strings),
                opt_int_param(fields.short_string), flag_param(fields.flats));
    st.run();
  });
}

LibStatus delete_user_tuning(const Library& library, std::string_view id) {
  return capture([&] { take(execute_with_id(library.db(), "DELETE FROM tunings WHERE id = ?1", id)); });
}

}  // namespace quav::library
