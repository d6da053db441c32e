/*
 * Turns failures into reports that can be kept and sent. An interface error arrives as JSON and is
 * parsed strictly by read_interface_error; limiting its size, fingerprinting it and admitting it
 * are separate steps for the caller. build_error_report takes a failure of one of three kinds,
 * cleans its texts of user paths and personal words, and adds the log tail and facts about the
 * machine. It then saves the report and asks for sending, but only with consent. The fingerprint
 * covers the texts as they stand, so bounding must come consistently before or after it.
 */
#include "reports/error_report.hpp"

#include "base/json.hpp"
#include "reports/app_log.hpp"
#include "reports/waiting.hpp"
#include "shell/log.hpp"
#include "usage/redaction.hpp"

namespace quav::reports {

namespace {

using In = nlohmann::json;

constexpr const char* kShape = "struct InterfaceError";

std::string wrong(std::string_view what) { return "invalid type: " + std::string(what) + ", expected " + kShape; }

Result<std::string> as_text(const In& v, std::string_view key) {
  if (!v.is_string())
    return err(std::string("invalid type at `") + std::string(key) + "`: " + describe_json_unexpected(v) +
               ", expected a string");
  return v.get<std::string>();
}

// A missing or null value is a success holding no number; only a present value that json_u32
// refuses is an error.
Result<std::optional<std::uint32_t>> as_u32(const In* v, std::string_view key) {
  if (!v || v->is_null()) return std::optional<std::uint32_t>{};
  auto n = json_u32(*v);
  if (!n)
    return err(std::string("invalid value at `") + std::string(key) + "`: " + describe_json_unexpected(*v) +
               ", expected u32");
  return std::optional<std::uint32_t>(*n);
}

// A frame comes as an object or as an array in the order function, file, line, column and
// optionally chunk id. Function and file are required, the rest may be missing or null. Unknown
// object keys are ignored.
Result<JsFrame> read_frame(const In& v) {
  const In *function = nullptr, *file = nullptr, *line = nullptr, *column = nullptr, *chunk = nullptr;
  bool has_line = false, has_column = false;
  if (v.is_object()) {
    auto get = [&](const char* k) -> const In* {
      auto it = v.find(k);
      return it == v.end() ? nullptr : &*it;
    };
    function = get("function");
    file = get("file");
    line = get("line");
    column = get("column");
    chunk = get("chunkId");
    has_line = has_column = true;
  } else if (v.is_array() && (v.size() == 4 || v.size() == 5)) {
    function = &v[0];
    file = &v[1];
    line = &v[2];
    column = &v[3];
    has_line = has_column = true;
    if (v.size() == 5) chunk = &v[4];
  } else {
    return err("invalid type: " + describe_json_unexpected(v) + ", expected struct JsFrame");
  }
  (void)has_line;
  (void)has_column;
  if (!function) return err("missing field `function`");
  if (!file) return err("missing field `file`");
  JsFrame f;
  auto fn = as_text(*function, "function");
  if (!fn) return err(fn.error());
  auto fl = as_text(*file, "file");
  if (!fl) return err(fl.error());
  auto ln = as_u32(line, "line");
  if (!ln) return err(ln.error());
  auto col = as_u32(column, "column");
  if (!col) return err(col.error());
  f.function = std::move(*fn);
  f.file = std::move(*fl);
  f.line = *ln;
  f.column = *col;
  if (chunk && !chunk->is_null()) {
    auto c = as_text(*chunk, "chunkId");
    if (!c) return err(c.error());
    f.chunk_id = std::move(*c);
  }
  return f;
}

// Accepts 1 to 64 hex digits or hyphens: "12af-0c" passes, "main" does not.
bool chunk_id_ok(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string clean(std::string_view text, const std::optional<std::string>& user_folder,
                  const std::vector<std::string>& words) {
  std::optional<std::string_view> folder;
  if (user_folder) folder = *user_folder;
  // User paths go first, while they still read as written; a personal word replaced inside one
  // could keep the folder from being recognised.
  return usage::redact_device_name(shell::redact_user_paths(text, folder), words);
}

void clean_symbols(CrashStack& stack, const std::optional<std::string>& user_folder,
                   const std::vector<std::string>& words) {
  // Cutting comes after cleaning, because a cut through the middle of a path or word could leave a
  // piece that no longer matches.
  for (auto& f : stack.frames)
    if (f.symbol) f.symbol = shell::truncate_text(clean(*f.symbol, user_folder, words), 500);
}

// One round of 64-bit FNV-1a: XOR the byte in, then multiply by the prime. Overflow wraps and is
// part of the hash. The bytes must be unsigned, or those above 127 would be sign-extended.
void feed(std::uint64_t& h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // A separator no text holds keeps ("ab","c") apart from ("a","bc").
  h ^= 0xff;
  h *= 1099511628211ull;
}

}  // namespace

// Takes an object, or an array of exactly four in the order source, name, message, frames. The
// first problem ends the parse with an error, and one bad frame rejects the whole failure.
Result<InterfaceFailure> read_interface_error(const In& v) {
  const In *source = nullptr, *name = nullptr, *message = nullptr, *frames = nullptr;
  if (v.is_object()) {
    auto get = [&](const char* k) -> const In* {
      auto it = v.find(k);
      return it == v.end() ? nullptr : &*it;
    };
    source = get("source");
    name = get("name");
    message = get("message");
    frames = get("frames");
  } else if (v.is_array() && v.size() == 4) {
    source = &v[0];
    name = &v[1];
    message = &v[2];
    frames = &v[3];
  } else {
    return err(wrong(describe_json_unexpected(v)));
  }
  // Checked in field order, so the first missing one is named. The array form has set all four
  // already.
  for (auto [p, k] : {std::pair{source, "source"}, {name, "name"}, {message, "message"}, {frames, "frames"}})
    if (!p) return err(std::string("missing field `") + k + "`");
  InterfaceFailure f;
  // A source is a text, or an object holding the variant's name as its only key with null.
  std::string source_text;
  if (source->is_string()) {
    source_text = source->get<std::string>();
  } else if (source->is_object() && source->size() == 1 && source->begin().value().is_null()) {
    source_text = source->begin().key();
  } else {
    return err("invalid type at `source`: " + describe_json_unexpected(*source) + ", expected enum ErrorSource");
  }
  // Any other text counts as a plain Error and is not refused.
  f.source = source_text == "unhandledrejection" ? ErrorSource::UnhandledRejection : ErrorSource::Error;
  auto n = as_text(*name, "name");
  if (!n) return err(n.error());
  auto m = as_text(*message, "message");
  if (!m) return err(m.error());
  if (!frames->is_array())
    return err("invalid type at `frames`: " + describe_json_unexpected(*frames) + ", expected a sequence");
  for (const auto& item : *frames) {
    auto fr = read_frame(item);
    if (!fr) return err(fr.error());
    f.frames.push_back(std::move(*fr));
  }
  f.name = std::move(*n);
  f.message = std::move(*m);
  return f;
}

InterfaceFailure bound_interface_error(InterfaceFailure e) {
  e.name = shell::truncate_text(e.name, 200);
  e.message = shell::truncate_text(e.message, 2000);
  // Keeps the first 50 frames, so the front one that the fingerprint uses survives.
  if (e.frames.size() > 50) e.frames.resize(50);
  for (auto& f : e.frames) {
    f.function = shell::truncate_text(f.function, 200);
    f.file = shell::truncate_text(f.file, 500);
    // A malformed chunk id is dropped, but its frame stays.
    if (f.chunk_id && !chunk_id_ok(*f.chunk_id)) f.chunk_id.reset();
  }
  return e;
}

// Failures with the same name, message and first frame count as the same. The source, the deeper
// frames and the chunk id are left out, so a difference in those alone gives the same value.
std::uint64_t interface_fingerprint(const InterfaceFailure& e) {
  std::uint64_t h = 14695981039346656037ull;
  feed(h, "interface");
  feed(h, e.name);
  feed(h, e.message);
  if (!e.frames.empty()) {
    const JsFrame& f = e.frames.front();
    feed(h, f.function);
    feed(h, f.file);
    feed(h, f.line ? std::to_string(*f.line) : "-");
    feed(h, f.column ? std::to_string(*f.column) : "-");
  }
  return h;
}

// Returns true only the first time a fingerprint is seen. The lock makes the test and the insert
// one step, so two threads cannot both be admitted with the same value. Once kLimit values are
// held, new ones are refused too.
bool Fingerprints::admit(std::uint64_t fingerprint) {
  std::lock_guard lock(mu_);
  if (seen_.count(fingerprint) || seen_.size() >= kLimit) return false;
  seen_.insert(fingerprint);
  return true;
}

Failure clean_failure(Failure failure, const std::optional<std::string>& user_folder,
                      const std::vector<std::string>& words) {
  // get_if gives a pointer into the variant, so the texts are changed in place in the by-value
  // copy.
  if (auto* f = std::get_if<InterfaceFailure>(&failure)) {
    f->name = clean(f->name, user_folder, words);
    f->message = clean(f->message, user_folder, words);
    for (auto& fr : f->frames) {
      fr.function = clean(fr.function, user_folder, words);
      fr.file = clean(fr.file, user_folder, words);
    }
  } else if (auto* p = std::get_if<PanicFailure>(&failure)) {
    p->message = shell::truncate_text(clean(p->message, user_folder, words), 2000);
    p->location = clean(p->location, user_folder, words);
    p->thread = clean(p->thread, user_folder, words);
    if (p->stack) clean_symbols(*p->stack, user_folder, words);
  } else {
    // Reached for whatever the two tests above did not match; std::get throws if that is not a
    // CrashFailure, so a new kind of failure needs its own branch.
    auto& c = std::get<CrashFailure>(failure);
    // The exception text is cleaned too: nothing guarantees it names no path of the user's.
    c.exception = clean(c.exception, user_folder, words);
    c.detail = clean(c.detail, user_folder, words);
    c.termination = clean(c.termination, user_folder, words);
    c.thread = clean(c.thread, user_folder, words);
    clean_symbols(c.stack, user_folder, words);
  }
  return failure;
}

// Every path returns the report, whether or not it was saved. The clock is called without a test
// and so must be set, while the other callbacks may be empty.
std::optional<ErrorReport> build_error_report(const ReportSources& s, std::string version, std::string language,
                                              std::optional<std::string> at, Failure failure) {
  const std::vector<std::string> words = s.personal_words ? s.personal_words() : std::vector<std::string>{};
  std::vector<std::string> lines;
  if (s.log_folder) lines = collect_app_log(*s.log_folder, 100);

  ErrorReport r;
  r.uuid = uuid_from_hex(random_hex_id());
  // Read once, so the saved file, the pruning and the default timestamp agree. A time passed in by
  // the caller replaces only the timestamp.
  const std::uint64_t now = s.clock();
  r.at = at ? std::move(*at) : utc_timestamp(now);
  r.version = std::move(version);
  r.failure = clean_failure(std::move(failure), s.user_folder, words);
  r.app.os = s.os;
  // This field carries the system version whatever s.os says.
  r.app.macos = s.os_version;
  r.app.model = s.model;
  r.app.chip = s.chip;
  r.app.memory = s.memory;
  r.app.audio = clean(s.audio, s.user_folder, words);
  r.app.language = std::move(language);
  r.app.build = "release";
  r.app.timezone = s.time_zone;
  for (auto& line : lines) r.log.push_back(shell::truncate_text(clean(line, s.user_folder, words), 2000));

  if (!s.waiting_folder) return r;
  // A missing consent callback counts as a refusal: nothing is written to disk, and the caller
  // still gets the report.
  if (!s.consent || !s.consent().error_reports) return r;
  // If saving fails, a warning is logged and neither pruning nor sending is started.
  if (auto st = save_waiting_report(*s.waiting_folder, now, r); !st) {
    usage::log_to(s.log, usage::LogLevel::Warn, "quavelin_lib::error_report",
                  "an error report could not be kept: " + st.error());
    return r;
  }
  prune_waiting_error_reports(*s.waiting_folder, now);
  // Consent is asked again because it may have been withdrawn during the save. In that case
  // remove_waiting is called and sending is skipped.
  if (!s.consent().error_reports) {
    if (s.remove_waiting) s.remove_waiting();
    return r;
  }
  if (s.send_waiting) s.send_waiting();
  return r;
}

}  // namespace quav::reports
