/*
 * Turns a pack folder into a checked Pack or into a single error text. read_pack parses pack.json
 * against the shape tables, Fields and the read functions copy the values into structs, and only
 * then are ids, roles, uses, levels and the files named by instruments and tones checked. The
 * first failure ends the whole read, so the order of the checks decides which message is shown.
 * Nothing is kept between calls: a Pack is filled locally and returned only when the last check
 * has passed.
 */
#include "packs/manifest.hpp"

#include <cmath>
#include <unordered_set>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "packs/constants.hpp"
#include "packs/decode/decode.hpp"
#include "packs/json_text.hpp"
#include "packs/paths.hpp"

namespace quav::packs {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The parts of "pack.json" the records below read; everything else is checked and dropped.
constexpr JsonShape kValue{JsonShape::Kind::Value};
// The elements are kept whatever their type; Fields::texts is what insists on strings, so its
// message can give the index of the bad one.
constexpr JsonShape kTexts{JsonShape::Kind::List, &kValue};
// A key must stand both in these tables and in the matching read function. One that is read below
// but not listed here is dropped by the parse: a required field would then be reported as missing,
// and an optional one would silently take its default.
constexpr JsonField kInstrumentFields[] = {
    {"id", &kValue}, {"name", &kValue}, {"role", &kValue}, {"sfz", &kValue}, {"uses", &kTexts}};
constexpr JsonShape kInstrumentShape{JsonShape::Kind::Record, nullptr, kInstrumentFields};
constexpr JsonField kEqFields[] = {{"low", &kValue}, {"mid", &kValue}, {"high", &kValue}};
constexpr JsonField kReverbFields[] = {{"mix", &kValue}, {"size", &kValue}};
constexpr JsonShape kEqShape{JsonShape::Kind::Record, nullptr, kEqFields};
constexpr JsonShape kReverbShape{JsonShape::Kind::Record, nullptr, kReverbFields};
constexpr JsonField kToneFields[] = {{"id", &kValue},           {"name", &kValue},     {"use", &kValue},
                                     {"amp", &kValue},          {"cab", &kValue},      {"eq", &kEqShape},
                                     {"reverb", &kReverbShape}, {"input_db", &kValue}, {"output_db", &kValue}};
constexpr JsonShape kToneShape{JsonShape::Kind::Record, nullptr, kToneFields};
constexpr JsonShape kInstrumentList{JsonShape::Kind::List, &kInstrumentShape};
constexpr JsonShape kToneList{JsonShape::Kind::List, &kToneShape};
constexpr JsonField kManifestFields[] = {{"format", &kValue},
                                         {"id", &kValue},
                                         {"name", &kValue},
                                         {"version", &kValue},
                                         {"licence", &kValue},
                                         {"credits", &kTexts},
                                         {"instruments", &kInstrumentList},
                                         {"tones", &kToneList}};
// Each shape points at the ones declared above it, so a new nested record has to be declared
// before the table that uses it.
constexpr JsonShape kManifestShape{JsonShape::Kind::Record, nullptr, kManifestFields};

// Compared byte for byte by is_tone_use, so "Bass" is not "bass". Both a tone's use and an
// instrument's uses are checked against this list.
constexpr std::string_view kToneUses[] = {"clean", "crunch", "high_gain", "bass", "drum_room"};
constexpr std::string_view kRoles[] = {"electric", "bass", "drums"};

// Reads the records of the manifest; every message names where in the file it is.
class Fields {
 public:
  // Keeps a reference to the JSON, so the parsed document must outlive the Fields. An empty
  // `where` stands for the top of the file.
  Fields(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

  // The way in for values of unknown type: find works on an object, so anything else is refused
  // here with the place it was found.
  static Result<Fields> of(const Json& v, std::string where, std::string_view what) {
    if (!v.is_object()) return err(prefix(where) + invalid_type(v, what));
    return Fields(v, std::move(where));
  }

  // Null means the key is absent. A key written with a JSON null is still found, and each reader
  // decides for itself what that means: text refuses it, optional_path takes it as not given.
  const Json* find(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  // A required string. An empty one passes here; read_pack refuses a blank id for the pack itself.
  Result<std::string> text(const char* key) const {
    const Json* v = find(key);
    if (!v) return missing(key);
    return text_value(*v, key);
  }
  Result<std::optional<std::string>> optional_path(const char* key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>();
    auto t = text_value(*v, key);
    if (!t) return Err{std::move(t).error()};
    return std::optional<std::string>(std::move(*t));
  }
  // Absent gives an empty list, but an explicit null is a type error. For a bad second element in
  // the first instrument the message starts with "instruments[0].uses[1]: ".
  Result<std::vector<std::string>> texts(const char* key) const {
    std::vector<std::string> out;
    const Json* v = find(key);
    if (!v) return out;
    if (!v->is_array()) return err(at(key) + invalid_type(*v, "a sequence of strings"));
    for (std::size_t i = 0; i < v->size(); ++i) {
      const Json& e = (*v)[i];
      if (!e.is_string()) return err(at(key, i) + invalid_type(e, "a string"));
      out.push_back(e.get<std::string>());
    }
    return out;
  }
  // Absent gives 0, the same as the struct defaults. Whole numbers are accepted as well as
  // fractions, and ranges are left to check_tone, which can name the tone.
  Result<float> number(const char* key) const {
    const Json* v = find(key);
    if (!v) return 0.0f;
    if (!v->is_number()) return err(at(key) + invalid_type(*v, "a number"));
    return static_cast<float>(v->get<double>());
  }
  Result<std::uint32_t> format() const {
    const Json* v = find("format");
    if (!v) return missing("format");
    // A number written as 1.0 is a float to the JSON library and is refused as a wrong type; an
    // integer that json_u32 turns down gets the invalid value message instead.
    if (!v->is_number_integer()) return err(at("format") + invalid_type(*v, "u32"));
    auto n = json_u32(*v);
    if (!n) return err(at("format") + invalid_value(*v, "u32"));
    return *n;
  }
  // An optional array of records, each read by `read`.
  template <class T, class F>
  Result<std::vector<T>> records(const char* key, std::string_view what, F read) const {
    std::vector<T> out;
    const Json* v = find(key);
    if (!v) return out;
    if (!v->is_array()) return err(at(key) + invalid_type(*v, "a sequence"));
    for (std::size_t i = 0; i < v->size(); ++i) {
      // The element's path becomes the prefix of everything read inside it, so the low band of the
      // third tone is reported as "tones[2].eq.low". The first bad element ends the list, and the
      // elements already read are discarded.
      auto f = of((*v)[i], path(key, i), what);
      if (!f) return Err{std::move(f).error()};
      auto r = read(*f);
      if (!r) return Err{std::move(r).error()};
      out.push_back(std::move(*r));
    }
    return out;
  }
  Result<Fields> record(const char* key, std::string_view what) const {
    const Json* v = find(key);
    static const Json kEmpty = Json::object();
    if (!v) return Fields(kEmpty, path(key));
    return of(*v, path(key), what);
  }

 private:
  static std::string prefix(const std::string& where) { return where.empty() ? "" : where + ": "; }
  std::string path(const char* key) const { return where_.empty() ? key : where_ + "." + key; }
  std::string path(const char* key, std::size_t i) const { return path(key) + "[" + std::to_string(i) + "]"; }
  std::string at(const char* key) const { return path(key) + ": "; }
  std::string at(const char* key, std::size_t i) const { return path(key, i) + ": "; }
  // Names the record that lacks the key, as in "tones[2]: missing field `id`", whereas a wrong
  // type is reported at the key's own path, "tones[2].id: ".
  Err<std::string> missing(const char* key) const { return err(prefix(where_) + "missing field `" + key + "`"); }
  Result<std::string> text_value(const Json& v, const char* key) const {
    if (!v.is_string()) return err(at(key) + invalid_type(v, "a string"));
    return v.get<std::string>();
  }

  const Json& object_;
  std::string where_;
};

Result<Instrument> read_instrument(const Fields& f) {
  Instrument i;
  // Pairs each key with the member it fills. The order is also the order in which errors surface:
  // with both "id" and "sfz" missing, only "id" is reported.
  for (auto [key, dst] : {std::pair{"id", &i.id}, {"name", &i.name}, {"role", &i.role}, {"sfz", &i.sfz}}) {
    auto t = f.text(key);
    if (!t) return Err{std::move(t).error()};
    *dst = std::move(*t);
  }
  auto uses = f.texts("uses");
  if (!uses) return Err{std::move(uses).error()};
  i.uses = std::move(*uses);
  return i;
}

// Copies and type-checks only. Whether the levels are in range, the use is known and the files
// exist is decided later by check_tone.
Result<Tone> read_tone(const Fields& f) {
  Tone t;
  for (auto [key, dst] : {std::pair{"id", &t.id}, {"name", &t.name}, {"use", &t.use}}) {
    auto v = f.text(key);
    if (!v) return Err{std::move(v).error()};
    *dst = std::move(*v);
  }
  for (auto [key, dst] : {std::pair{"amp", &t.amp}, {"cab", &t.cab}}) {
    auto v = f.optional_path(key);
    if (!v) return Err{std::move(v).error()};
    *dst = std::move(*v);
  }
  // An absent "eq" leaves the three bands at 0, but "eq": null is refused, since only absence
  // selects the empty record.
  auto eq = f.record("eq", "an eq object");
  if (!eq) return Err{std::move(eq).error()};
  for (auto [key, dst] : {std::pair{"low", &t.eq.low}, {"mid", &t.eq.mid}, {"high", &t.eq.high}}) {
    auto v = eq->number(key);
    if (!v) return Err{std::move(v).error()};
    *dst = *v;
  }
  auto reverb = f.record("reverb", "a reverb object");
  if (!reverb) return Err{std::move(reverb).error()};
  for (auto [key, dst] : {std::pair{"mix", &t.reverb.mix}, {"size", &t.reverb.size}}) {
    auto v = reverb->number(key);
    if (!v) return Err{std::move(v).error()};
    *dst = *v;
  }
  for (auto [key, dst] : {std::pair{"input_db", &t.input_db}, {"output_db", &t.output_db}}) {
    auto v = f.number(key);
    if (!v) return Err{std::move(v).error()};
    *dst = *v;
  }
  return t;
}

// Reads the format again although read_pack has already compared it, so the struct is filled from
// this one pass over the document.
Result<Manifest> read_manifest(const Json& doc) {
  auto f = Fields::of(doc, "", "a manifest object");
  if (!f) return Err{std::move(f).error()};
  Manifest m;
  auto format = f->format();
  if (!format) return Err{std::move(format).error()};
  m.format = *format;
  for (auto [key, dst] :
       {std::pair{"id", &m.id}, {"name", &m.name}, {"version", &m.version}, {"licence", &m.licence}}) {
    auto t = f->text(key);
    if (!t) return Err{std::move(t).error()};
    *dst = std::move(*t);
  }
  auto credits = f->texts("credits");
  if (!credits) return Err{std::move(credits).error()};
  m.credits = std::move(*credits);
  auto instruments = f->records<Instrument>("instruments", "an instrument object", read_instrument);
  if (!instruments) return Err{std::move(instruments).error()};
  m.instruments = std::move(*instruments);
  auto tones = f->records<Tone>("tones", "a tone object", read_tone);
  if (!tones) return Err{std::move(tones).error()};
  m.tones = std::move(*tones);
  return m;
}

// For failures of pack.json as a whole: its bytes, its encoding, its syntax or its fields. Checks
// on the content that follow use their own texts without this opening.
std::string cannot_read(std::string_view why) { return "pack.json cannot be read: " + std::string(why); }

// Checks one instrument and reads its SFZ file and regions.
Status read_instrument_sfz(const PackRoot& root, const Instrument& in, Pack& pack) {
  // The SFZ path is relative to the pack folder, hence the empty base; the samples further down
  // are relative to the SFZ file's own folder.
  auto sfz = resolve_in_pack({}, in.sfz);
  if (!sfz) return Err{std::move(sfz).error()};
  auto text = root.read_text(*sfz, in.sfz);
  if (!text) {
    // An Outside error already carries its full text and is passed on unchanged; the other kinds
    // are given the file name here.
    const FileError& e = text.error();
    if (e.kind == FileError::Kind::NotFound) return err("Missing instrument file: " + in.sfz);
    if (e.kind == FileError::Kind::Outside) return err(e.text);
    return err("Instrument file cannot be read: " + in.sfz + " (" + e.text + ")");
  }
  // Tells the parser which pack and folder to work in, and afterwards holds the include paths that
  // are moved into the pack below.
  SfzIncludeContext context{{}, &root, folder_of(*sfz)};
  auto parsed = parse_sfz(std::move(text).value(), context);
  if (!parsed) return err(in.sfz + ": " + parsed.error());
  if (parsed->regions.empty()) return err(in.sfz + " has no regions");
  for (const SfzRegion& r : parsed->regions) {
    // With the SFZ in "guitar", a sample written "../wav/a.wav" becomes "wav/a.wav"; one more ".."
    // would climb past the pack folder and be refused.
    auto sample = resolve_in_pack(context.sfz_folder, r.sample);
    if (!sample) return Err{std::move(sample).error()};
    const std::string shown = shown_name(r.sample);
    auto st = root.stat(*sample, r.sample);
    if (!st && st.error().kind == FileError::Kind::Outside) return err(st.error().text);
    // Only the metadata is looked at, so a damaged audio file still passes here and fails when it
    // is decoded. A folder, or a file whose metadata cannot be had, counts as missing.
    if (!st || st->folder) return err("Missing sample: " + shown);
    if (!is_sample_extension(*sample)) return err("Sample is not a WAV, FLAC or Ogg file: " + shown);
  }
  // Both lists grow together, once per instrument and in the order of `instruments`, so one index
  // serves all three. Pushing only on success is enough, because a failure discards the whole
  // pack.
  pack.parsed_sfz.push_back(std::move(*parsed));
  pack.included.push_back(std::move(context.included));
  return {};
}

Status check_tone(const PackRoot& root, const Tone& t) {
  const std::pair<const char*, float> levels[] = {{"input_db", t.input_db},
                                                  {"output_db", t.output_db},
                                                  {"eq.low", t.eq.low},
                                                  {"eq.mid", t.eq.mid},
                                                  {"eq.high", t.eq.high}};
  // The test is negated so that NaN, which fails every comparison, is refused too. Exactly 60 and
  // -60 pass.
  for (auto [name, v] : levels)
    if (!(std::fabs(v) <= 60.0f)) return err("Tone \"" + t.id + "\": " + name + " is out of range");
  const std::pair<const char*, float> amounts[] = {{"reverb.mix", t.reverb.mix}, {"reverb.size", t.reverb.size}};
  // Both ends are allowed, and NaN is refused in the same way as above.
  for (auto [name, v] : amounts)
    if (!(v >= 0.0f && v <= 1.0f)) return err("Tone \"" + t.id + "\": " + name + " is out of range");
  if (!is_tone_use(t.use)) return err("Unknown tone use \"" + t.use + "\" for tone \"" + t.id + "\"");
  const std::pair<const char*, const std::optional<std::string>*> files[] = {{"amp model", &t.amp},
                                                                             {"cabinet", &t.cab}};
  for (auto [what, file] : files) {
    // A tone may leave out either file. An empty string is not left out: it resolves to the pack
    // folder itself, which is a folder, so it is reported as missing.
    if (!*file) continue;
    auto path = resolve_in_pack({}, **file);
    if (!path) return Err{std::move(path).error()};
    auto st = root.stat(*path, **file);
    if (!st && st.error().kind == FileError::Kind::Outside) return err(st.error().text);
    if (!st || st->folder) return err(std::string("Missing ") + what + ": " + **file);
  }
  return {};
}

}  // namespace

bool is_tone_use(std::string_view use) {
  for (auto u : kToneUses)
    if (u == use) return true;
  return false;
}

// Roles and tone uses are separate lists that share only "bass": "drums" is a role, while the
// matching tone use is "drum_room".
bool is_role(std::string_view role) {
  for (auto r : kRoles)
    if (r == role) return true;
  return false;
}

Result<Pack> read_pack(const fs::path& folder) {
  const PackRoot root(folder);
  auto bytes = root.read("pack.json", "pack.json");
  if (!bytes) {
    // A pack folder that does not exist ends here as well, since PackRoot reports it as NotFound.
    if (bytes.error().kind == FileError::Kind::NotFound) return err("No pack.json");
    return err(cannot_read(bytes.error().text));
  }
  // Stricter than for SFZ text, where broken bytes are replaced: here they refuse the pack.
  if (!is_valid_utf8(*bytes)) return err(cannot_read("the file is not valid UTF-8"));
  std::string_view text = *bytes;
  // Skips a leading UTF-8 byte order mark. `text` is a view into `bytes`, which must stay alive
  // until the parse is done.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto doc = parse_json_kept(text, kManifestShape);
  if (!doc) return err(cannot_read(doc.error()));
  // The format is read on its own first, so a manifest of another format is refused for that
  // whatever else it holds.
  auto top = Fields::of(*doc, "", "a manifest object");
  if (!top) return err(cannot_read(top.error()));
  auto format = top->format();
  if (!format) return err(cannot_read(format.error()));
  if (*format != kManifestFormat)
    return err("Pack format " + std::to_string(*format) + " (this Quavelin reads format " +
               std::to_string(kManifestFormat) + ")");
  auto manifest = read_manifest(*doc);
  if (!manifest) return err(cannot_read(manifest.error()));
  // An id of nothing but white space counts as none. The trimmed text serves only this test; the
  // id is kept as written.
  if (trim_unicode(manifest->id).empty()) return err("pack.json has no id");

  Pack pack;
  // Moves just the Manifest part into place; the folder and the per-instrument lists are filled by
  // the lines that follow.
  static_cast<Manifest&>(pack) = std::move(*manifest);
  pack.folder = folder;
  std::unordered_set<std::string> instrument_ids;
  for (const Instrument& in : pack.instruments) {
    // insert reports false when the id is already there. Role and uses are checked next, before
    // the SFZ is read, so a wrong word costs no file access.
    if (!instrument_ids.insert(in.id).second) return err("Two instruments have the id \"" + in.id + "\"");
    if (!is_role(in.role)) return err("Unknown role \"" + in.role + "\" for instrument \"" + in.id + "\"");
    for (const std::string& use : in.uses)
      if (!is_tone_use(use)) return err("Unknown tone use \"" + use + "\" for instrument \"" + in.id + "\"");
    if (auto st = read_instrument_sfz(root, in, pack); !st) return Err{std::move(st).error()};
  }
  // A set of its own, so a tone may have the same id as an instrument.
  std::unordered_set<std::string> tone_ids;
  for (const Tone& t : pack.tones) {
    if (!tone_ids.insert(t.id).second) return err("Two tones have the id \"" + t.id + "\"");
    if (auto st = check_tone(root, t); !st) return Err{std::move(st).error()};
  }
  return pack;
}

}  // namespace quav::packs
