/*
 * Reads the dialog's request, builds a redacted problem report from it, fits it to a size limit
 * and posts it, with an attachment if there is one. The path runs from read_send_request through
 * build_report and fit_report to deliver_report, which uploads the file first because the report
 * must name it. Redaction depends on the personal words that the device description supplies, so
 * build_report fetches that before gathering anything else. Feature requests take a shorter path,
 * but share the installation id and the e-mail check. Failures come back as result values carrying
 * a text or a kind.
 */
#include "reports/problem_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "reports/app_log.hpp"
#include "shell/log.hpp"
#include "usage/redaction.hpp"

namespace quav::reports {

namespace fs = std::filesystem;

namespace {

// 1 MiB (1,048,576 bytes), the cap passed when a settings file is read.
constexpr std::size_t kSettingsFileCap = 1u << 20;

// The value is written out and parsed again to get a plain nlohmann::json, the type handed to the
// describing function.
std::string describe(const Json& v) { return describe_json_unexpected(nlohmann::json::parse(dump_json(v))); }

Result<std::string> text_of(const Json& v, std::string_view key) {
  if (!v.is_string()) return err("invalid type at `" + std::string(key) + "`: " + describe(v) + ", expected a string");
  return v.get<std::string>();
}

// Null means the key is absent; a key holding JSON null gives a pointer to that null. The pointer
// refers into the object, so it is good only while the object lives unchanged.
const Json* member(const Json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// An absent or null value means no open item and is not an error. Otherwise an object, or an array
// of exactly kind, name and settings in that order, is accepted. Missing fields are reported
// before wrong types, and settings may be any JSON value, null included.
Result<std::optional<OpenItem>> read_open(const Json* v) {
  if (!v || v->is_null()) return std::optional<OpenItem>{};
  const Json *kind = nullptr, *name = nullptr, *settings = nullptr;
  if (v->is_object()) {
    kind = member(*v, "kind");
    name = member(*v, "name");
    settings = member(*v, "settings");
  } else if (v->is_array() && v->size() == 3) {
    kind = &(*v)[0];
    name = &(*v)[1];
    settings = &(*v)[2];
  } else {
    return err("invalid type at `open`: " + describe(*v) + ", expected struct Open");
  }
  if (!kind) return err("missing field `kind`");
  if (!name) return err("missing field `name`");
  if (!settings) return err("missing field `settings`");
  auto k = text_of(*kind, "kind");
  if (!k) return err(k.error());
  auto n = text_of(*name, "name");
  if (!n) return err(n.error());
  return std::optional<OpenItem>(OpenItem{std::move(*k), std::move(*n), *settings});
}

// A variant may come as the text "tab" or as a one-member object whose value is null, {"tab":
// null}. Both forms end in the same name check.
Result<FileOf::Kind> file_kind(const Json& v) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();
  } else {
    return err("invalid type at `kind`: " + describe(v) + ", expected `tab` or `exercise`");
  }
  if (name == "tab") return FileOf::Kind::Tab;
  if (name == "exercise") return FileOf::Kind::Exercise;
  return err("unknown variant `" + name + "`, expected `tab` or `exercise`");
}

// Follows the rules of read_open with two fields: null or absent is no file, and the array form is
// kind, then id.
Result<std::optional<FileOf>> read_file_of(const Json* v) {
  if (!v || v->is_null()) return std::optional<FileOf>{};
  const Json *kind = nullptr, *id = nullptr;
  if (v->is_object()) {
    kind = member(*v, "kind");
    id = member(*v, "id");
  } else if (v->is_array() && v->size() == 2) {
    kind = &(*v)[0];
    id = &(*v)[1];
  } else {
    return err("invalid type at `file`: " + describe(*v) + ", expected enum FileOf");
  }
  if (!kind) return err("missing field `kind`");
  if (!id) return err("missing field `id`");
  auto k = file_kind(*kind);
  if (!k) return err(k.error());
  auto i = text_of(*id, "id");
  if (!i) return err(i.error());
  return std::optional<FileOf>(FileOf{*k, std::move(*i)});
}

// Paths go first: a personal word replaced inside a path beforehand could keep the home folder
// from being recognized. The view points into the caller's string, which outlives this call.
std::string clean_text(std::string_view text, const std::vector<std::string>& words,
                       const std::optional<std::string>& home) {
  std::optional<std::string_view> folder;
  if (home) folder = *home;
  return usage::redact_device_name(shell::redact_user_paths(text, folder), words);
}

// The first `n` code points.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xC3 shifted right by 5 is 6, so two bytes. A byte
    // that fits no pattern counts as one character, so the loop always moves forward.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // Limited to what is left, so a sequence cut off at the end of the text cannot push the index
    // past it.
    i += std::min(len, text.size() - i);
    ++count;
  }
  return std::string(text.substr(0, i));
}

// An unreadable or malformed file gives no value instead of an error, which lets build_report
// leave it out and carry on.
std::optional<Json> read_settings_file(const fs::path& path) {
  auto text = read_file(path, kSettingsFileCap);
  if (!text) return std::nullopt;
  auto parsed = parse_json_strict_ordered(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

bool is_hex_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

// The object form finds fields by name; the array form needs all eight, in the order assigned
// below. Both only collect pointers into the value, so the checks that follow are written once for
// the two forms.
Result<SendRequest> read_send_request(const Json& v) {
  const Json *description = nullptr, *email = nullptr, *language = nullptr, *route = nullptr, *storage = nullptr,
             *open = nullptr, *file = nullptr, *crash = nullptr;
  if (v.is_object()) {
    description = member(v, "description");
    email = member(v, "email");
    language = member(v, "language");
    route = member(v, "route");
    storage = member(v, "storage");
    open = member(v, "open");
    file = member(v, "file");
    crash = member(v, "crash");
  } else if (v.is_array() && v.size() == 8) {
    description = &v[0];
    email = &v[1];
    language = &v[2];
    route = &v[3];
    storage = &v[4];
    open = &v[5];
    file = &v[6];
    crash = &v[7];
  } else {
    return err("invalid type: " + describe(v) + ", expected struct SendRequest");
  }
  // "open" and "file" are left out of this check because their readers take a null pointer as
  // none.
  for (auto [p, k] : {std::pair{description, "description"},
                      {email, "email"},
                      {language, "language"},
                      {route, "route"},
                      {storage, "storage"},
                      {crash, "crash"}})
    if (!p) return err(std::string("missing field `") + k + "`");
  SendRequest r;
  for (auto [p, out, k] : {std::tuple{description, &r.description, "description"},
                           {email, &r.email, "email"},
                           {language, &r.language, "language"},
                           {route, &r.route, "route"}}) {
    auto t = text_of(*p, k);
    if (!t) return err(t.error());
    *out = std::move(*t);
  }
  // build_report walks the storage by key, so anything but an object is refused here.
  if (!storage->is_object()) return err("invalid type at `storage`: " + describe(*storage) + ", expected a map");
  r.storage = *storage;
  auto o = read_open(open);
  if (!o) return err(o.error());
  r.open = std::move(*o);
  auto f = read_file_of(file);
  if (!f) return err(f.error());
  r.file = std::move(*f);
  if (!crash->is_boolean()) return err("invalid type at `crash`: " + describe(*crash) + ", expected a boolean");
  r.crash = crash->get<bool>();
  return r;
}

// Case and punctuation are dropped before the search, so "API_Key" becomes "apikey" and matches.
// The words are found anywhere in the key, so "author" is caught too, through "auth".
bool looks_like_credential(std::string_view key) {
  std::string folded;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z')
      folded += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      folded += c;
  }
  for (const char* word :
       {"token", "secret", "password", "passwd", "auth", "session", "credential", "cookie", "apikey"})
    if (folded.find(word) != std::string::npos) return true;
  return false;
}

// Optional parts that are not set are left out, not written as null.
Json problem_report_json(const ProblemReport& r) {
  Json o = Json::object();
  o["installation"] = r.installation;
  o["description"] = r.description;
  if (r.email) o["email"] = *r.email;
  o["app"] = r.app;
  Json log = Json::array();
  for (const auto& line : r.log) log.push_back(line);
  o["log"] = std::move(log);
  o["settings"] = r.settings;
  if (r.open) {
    Json open = Json::object();
    open["kind"] = r.open->kind;
    open["name"] = r.open->name;
    open["settings"] = r.open->settings;
    o["open"] = std::move(open);
  }
  o["device"] = r.device;
  if (r.crash) o["crash"] = *r.crash;
  if (r.file) {
    Json file = Json::object();
    file["key"] = r.file->key;
    file["name"] = r.file->name;
    file["bytes"] = r.file->bytes;
    o["file"] = std::move(file);
  }
  return o;
}

// This is the form fit_report measures and deliver_report posts.
std::string compact_report(const ProblemReport& r) { return dump_json(problem_report_json(r)); }
std::string indented_report(const ProblemReport& r) { return dump_json_pretty(problem_report_json(r)); }

void strip_ids(Json& v) {
  if (v.is_array()) {
    for (auto& item : v) strip_ids(item);
  } else if (v.is_object()) {
    if (v.contains("id")) {
      // The last member takes the removed one's place (a swap-remove).
      std::vector<std::pair<std::string, Json>> members;
      // The members are copied to a list so that one can be replaced by position. {"id", "a", "b"}
      // becomes {"b", "a"}.
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), it.value());
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first != "id") continue;
        // Skipped when "id" is already last, where the member would be moved onto itself; the pop
        // alone removes it.
        if (i + 1 != members.size()) members[i] = std::move(members.back());
        members.pop_back();
        break;
      }
      Json out = Json::object();
      for (auto& [key, value] : members) out[key] = std::move(value);
      v = std::move(out);
    }
    // Runs after the removal, on the rebuilt object, so nothing is spent on the value of a removed
    // "id".
    for (auto& [key, value] : v.items()) strip_ids(value);
  }
}

// Builds a cleaned copy and leaves the input alone. Numbers, booleans and null pass through
// unchanged.
Json redact_json(const Json& v, const std::vector<std::string>& words, const std::optional<std::string>& home) {
  if (v.is_string()) return clean_text(v.get<std::string>(), words, home);
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(redact_json(item, words, home));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    // Keys are cleaned as well, so two keys that clean to the same text share one member, and the
    // later value is kept.
    for (auto it = v.begin(); it != v.end(); ++it)
      out[clean_text(it.key(), words, home)] = redact_json(it.value(), words, home);
    return out;
  }
  return v;
}

void fit_report(ProblemReport& r) {
  // The text cuts come before the measuring, so log lines are dropped only for the excess that is
  // still left.
  r.description = first_chars(trim_unicode(r.description), 5000);
  if (r.open) {
    r.open->kind = clean_short_text(r.open->kind, 40);
    r.open->name = clean_short_text(r.open->name, 200);
  }
  for (auto& line : r.log) line = shell::truncate_text(line, 2000);
  std::string compact;
  try {
    compact = compact_report(r);
  } catch (const std::exception&) {
    // If the report cannot be written out there is no size to work from; the cuts above stay and
    // no log line is dropped.
    return;
  }
  if (compact.size() <= kMaxReportBytes) return;
  std::size_t excess = compact.size() - kMaxReportBytes;
  std::size_t dropped = 0;
  while (dropped < r.log.size()) {
    // A dropped line frees its quoted, escaped form and one comma. With an excess of 150 and lines
    // costing 100 and 80, the first leaves 50 and the second covers it, so two are dropped. The
    // loop also ends when the log runs out.
    const std::size_t cost = json_quote(r.log[dropped]).size() + 1;
    ++dropped;
    if (cost >= excess) break;
    excess -= cost;
  }
  // Lines are counted first and erased in one go, so the remaining ones are shifted once.
  r.log.erase(r.log.begin(), r.log.begin() + static_cast<std::ptrdiff_t>(dropped));
}

// Stops with an error when the settings folder, the device description or the installation id is
// not available. A missing log folder, settings file or pending crash just leaves that part empty
// or out.
Result<ProblemReport> build_report(const SendRequest& request, const ProblemSources& s) {
  if (!s.config_folder) return err("No settings folder: " + s.config_folder.error());
  const fs::path& config = *s.config_folder;
  DeviceDescription described;
  try {
    // Thrown inside the try, so an unset function is reported with the same opening text as one
    // that fails.
    if (!s.describe) throw std::runtime_error("no describer");
    described = s.describe();
  } catch (const std::exception& e) {
    return err(std::string("The computer could not be described: ") + e.what());
  } catch (...) {
    return err("The computer could not be described: an unknown failure");
  }
  // Every cleaning step below uses these words, which is why the description has to succeed first.
  const auto& words = described.personal_words;
  ProblemReport r;
  r.app["version"] = s.computer.version;
  r.app["os"] = s.computer.os;
  r.app["macos"] = s.computer.os_version;
  r.app["model"] = s.computer.model;
  r.app["chip"] = s.computer.chip;
  r.app["memory"] = s.computer.memory;
  r.app["audio"] = clean_text(s.computer.audio, words, s.home);
  r.app["language"] = request.language;
  if (s.log_folder)
    for (auto& line : collect_app_log(*s.log_folder, 200)) r.log.push_back(usage::redact_device_name(line, words));
  auto id = read_installation_id(config);
  if (!id) return err("No installation id: " + id.error());
  r.installation = std::move(*id);
  r.description = request.description;
  // The optional holds a value from here on, even for empty text; check_email is what turns a
  // blank address into none.
  r.email = request.email;

  Json settings = Json::object();
  settings["route"] = request.route;
  // Entries are tested by their original keys, before redact_json can rewrite them. An entry under
  // "authToken" is dropped whole, whatever its value.
  Json storage = Json::object();
  for (auto it = request.storage.begin(); it != request.storage.end(); ++it)
    if (!looks_like_credential(it.key())) storage[it.key()] = it.value();
  settings["storage"] = std::move(storage);
  Json shell_files = Json::object();
  for (const char* name : {"audio-output.json", ".window-state.json"}) {
    auto content = read_settings_file(config / name);
    if (!content) continue;
    // Ids are stripped from these two files but not from the front end's storage, which keeps its
    // "id" members.
    strip_ids(*content);
    shell_files[name] = redact_json(*content, words, s.home);
  }
  settings["shell"] = std::move(shell_files);
  // Covers the route and the storage, which have not been cleaned up to this point.
  r.settings = redact_json(settings, words, s.home);

  // The kind is copied as it came; fit_report shortens it later.
  if (request.open)
    r.open = OpenItem{request.open->kind, clean_text(request.open->name, words, s.home),
                      redact_json(request.open->settings, words, s.home)};
  // Needs both the request's flag and a pending crash; with either missing the report has no
  // "crash" member.
  if (request.crash && s.crash) {
    Json panic = Json::object();
    panic["message"] = clean_text(s.crash->message, words, s.home);
    panic["location"] = clean_text(s.crash->location, words, s.home);
    panic["thread"] = clean_text(s.crash->thread, words, s.home);
    Json crash = Json::object();
    crash["panic"] = std::move(panic);
    r.crash = std::move(crash);
  }
  r.device = redact_json(described.device, words, s.home);
  return r;
}

// Blank text succeeds with no address, so leaving the field empty is allowed. Otherwise exactly
// one "@" is required: "a@b" passes, while "ab" and "a@b@c" are refused.
Result<std::optional<std::string>> check_email(std::string_view text) {
  std::string_view t = trim_unicode(text);
  if (t.empty()) return std::optional<std::string>{};
  std::size_t ats = 0;
  for (char c : t) ats += c == '@';
  if (ats != 1) return err("The e-mail address is not valid.");
  return std::optional<std::string>(std::string(t));
}

// A file that is missing, unreadable, malformed or without a 32-digit hex id leads to a new id,
// and the old content is replaced. Reading can therefore write to the folder.
Result<std::string> read_installation_id(const fs::path& folder) {
  const fs::path path = folder / "installation.json";
  if (auto text = read_file(path, 1 << 16)) {
    if (auto parsed = parse_json_strict(*text); parsed && parsed->is_object()) {
      auto it = parsed->find("id");
      // Either letter case is accepted, and the id is returned exactly as stored.
      if (it != parsed->end() && it->is_string() && is_hex_id(it->get<std::string>())) return it->get<std::string>();
    }
  }
  std::string id = random_hex_id();
  std::error_code ec;
  // An existing folder is not an error here; a missing one must be made before the file can be
  // written into it.
  fs::create_directories(folder, ec);
  if (ec) return err(ec.message());
  // If the id cannot be saved, the call fails instead of returning an id that the next call would
  // not find. The JSON is joined by hand, which relies on the id needing no escaping.
  if (auto st = write_file_atomic(path, "{\"id\":\"" + id + "\"}"); !st) return err(st.error());
  return id;
}

Json feature_request_json(std::string_view installation, std::string_view description,
                          const std::optional<std::string>& email, std::string_view version, std::string_view os,
                          std::string_view os_version) {
  Json o = Json::object();
  o["installation"] = installation;
  o["description"] = description;
  if (email) o["email"] = *email;
  Json app = Json::object();
  app["version"] = version;
  app["os"] = os;
  app["macos"] = os_version;
  o["app"] = std::move(app);
  return o;
}

// Description and address are checked before the id is read, so a refused request does not create
// an installation file. An overlong description is shortened to 2,000 UTF-16 units, not refused; a
// character outside the basic plane takes two of them.
Sent send_feature_request(const FeatureRequestSources& s, std::string_view description_in, std::string_view email_in) {
  const std::string description = cut_to_utf16(trim_unicode(description_in), 2000);
  if (description.empty()) return SendFailure::refused("The description is empty.");
  auto email = check_email(email_in);
  if (!email) return SendFailure::refused(email.error());
  if (!s.config_folder) return SendFailure::refused("No settings folder: " + s.config_folder.error());
  auto id = read_installation_id(*s.config_folder);
  if (!id) return SendFailure::refused("No installation id: " + id.error());
  return post_json(s.clients, s.url,
                   dump_json(feature_request_json(*id, description, *email, s.version, s.os, s.os_version)));
}

// The upload comes first because its result, with the file's key, goes into the posted report. If
// it fails, nothing is posted. The caller's report is changed, and keeps its file entry even when
// the post then fails.
Sent deliver_report(ProblemReport& report, const std::optional<Attachment>& attachment, std::string_view report_url,
                    const ClientFactory& clients, std::string_view slot_url) {
  if (attachment) {
    const std::string slot = slot_url.empty() ? std::string(report_url) + "/uploads" : std::string(slot_url);
    auto uploaded = relay_upload(clients, slot, report.installation, *attachment);
    if (!uploaded) return std::move(uploaded).error();
    report.file = std::move(*uploaded);
  }
  return post_json(clients, report_url, compact_report(report));
}

// The size is checked before opening, to refuse a large file early, and the byte count again after
// reading, because the file can change in between.
Result<Attachment, SendFailure> read_attachment(const fs::path& path, std::uint64_t cap) {
  const std::string refusal = "The attached file could not be read: ";
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return Err{SendFailure::refused(refusal + ec.message())};
  if (size > cap) return Err{SendFailure{SendFailure::Kind::FileTooLarge, {}}};
  Attachment a;
  // The name ends up in the report's JSON, which needs valid UTF-8, while a file name may hold
  // other bytes.
  a.name = to_valid_utf8(path.filename().string());
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{SendFailure::refused(refusal + std::strerror(errno))};
  // One byte past the cap is read so a file that grew since its size was read is caught.
  a.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap + 1, size + 65536)));
  std::size_t got = 0;
  for (;;) {
    // A full buffer already past the cap ends the read. Otherwise it about doubles, up to cap + 1,
    // and so always gains room: a read of zero bytes would look like the end of the file. With a
    // cap of 100 and a file that grew to 300 bytes, reading stops at 101.
    if (got == a.bytes.size()) {
      if (got > cap) break;
      a.bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(cap) + 1, a.bytes.size() * 2 + 1));
    }
    ssize_t n = ::read(fd, a.bytes.data() + got, a.bytes.size() - got);
    // A signal that interrupts the read is no failure, so the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before closing, since close can overwrite errno.
      int e = errno;
      ::close(fd);
      return Err{SendFailure::refused(refusal + std::strerror(e))};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > cap) return Err{SendFailure{SendFailure::Kind::FileTooLarge, {}}};
  // Cuts off the unused tail, leaving exactly the bytes read; an empty file gives an empty
  // attachment.
  a.bytes.resize(got);
  return a;
}

}  // namespace quav::reports
