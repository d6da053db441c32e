/*
 * Turns error reports into JSON and back, and makes the random ids and UUID texts. Writing runs
 * from error_report_json down through failure_json and the frame and stack builders. Reading
 * starts at read_error_report, which parses the text and hands each nested object to its own
 * reader; the first error goes straight back up, so the caller gets a whole record or none. The
 * two directions share their key names and kind texts only by repetition, so a change to one needs
 * the same change in the other.
 */
#include "reports/records.hpp"

#include <sys/random.h>

#include <cerrno>

#include "base/json.hpp"

namespace quav::reports {

namespace {

constexpr char kHex[] = "0123456789abcdef";

using In = nlohmann::json;

// Each reader answers the record or an error; the text of it is never shown.
template <class T>
using Read = Result<T>;

// Success can still hold a null pointer: that is an optional key that is missing. Callers
// therefore test the Result first and the pointer second. A key holding JSON null gives a real
// pointer to that null. The pointer reaches into `o` and is good only while `o` lives unchanged.
Result<const In*> field(const In& o, std::string_view key, bool required) {
  auto it = o.find(std::string(key));
  if (it == o.end()) {
    if (required) return err("missing field `" + std::string(key) + "`");
    return static_cast<const In*>(nullptr);
  }
  return &*it;
}

Read<std::string> text(const In& o, std::string_view key) {
  auto f = field(o, key, true);
  if (!f) return err(f.error());
  if (!(*f)->is_string()) return err("`" + std::string(key) + "` is not a text");
  return (*f)->get<std::string>();
}

// Missing and null both mean absent.
template <class T>
Read<std::optional<T>> optional_number(const In& o, std::string_view key, std::optional<T> (*reader)(const In&)) {
  auto f = field(o, key, false);
  if (!f) return err(f.error());
  if (!*f || (*f)->is_null()) return std::optional<T>{};
  auto v = reader(**f);
  // A value the reader turns down is an error, not an absence, so a bad number fails the record
  // instead of quietly vanishing from it.
  if (!v) return err("`" + std::string(key) + "` is out of range");
  return std::optional<T>(*v);
}

Read<std::optional<std::string>> optional_text(const In& o, std::string_view key) {
  auto f = field(o, key, false);
  if (!f) return err(f.error());
  if (!*f || (*f)->is_null()) return std::optional<std::string>{};
  if (!(*f)->is_string()) return err("`" + std::string(key) + "` is not a text");
  return std::optional<std::string>((*f)->get<std::string>());
}

Read<const In*> array(const In& o, std::string_view key) {
  auto f = field(o, key, true);
  if (!f) return err(f.error());
  if (!(*f)->is_array()) return err("`" + std::string(key) + "` is not a list");
  return *f;
}

// Unwraps a Result into a new variable `decl`, or returns its error from the enclosing function,
// which must itself return a Result. It expands to several statements and declares `decl_r` as
// well, so it needs a braced block, and each name can be used once per scope.
#define QUAV_TRY(decl, expr)                   \
  auto decl##_r = (expr);                      \
  if (!decl##_r) return err(decl##_r.error()); \
  auto decl = std::move(*decl##_r)

Read<JsFrame> read_js_frame(const In& o) {
  if (!o.is_object()) return err("a frame is not an object");
  JsFrame f;
  QUAV_TRY(function, text(o, "function"));
  QUAV_TRY(file, text(o, "file"));
  QUAV_TRY(line, optional_number<std::uint32_t>(o, "line", &json_u32));
  QUAV_TRY(column, optional_number<std::uint32_t>(o, "column", &json_u32));
  QUAV_TRY(chunk, optional_text(o, "chunkId"));
  return JsFrame{std::move(function), std::move(file), line, column, std::move(chunk)};
}

Read<CrashFrame> read_crash_frame(const In& o) {
  if (!o.is_object()) return err("a frame is not an object");
  QUAV_TRY(image, optional_number<std::uint64_t>(o, "image", &json_u64));
  // The offset is the one part a crash frame must have; `image` and `symbol` may be missing or
  // null.
  QUAV_TRY(offset_v, field(o, "offset", true));
  auto offset = json_u64(*offset_v);
  if (!offset) return err("`offset` is out of range");
  QUAV_TRY(symbol, optional_text(o, "symbol"));
  return CrashFrame{image, *offset, std::move(symbol)};
}

Read<Image> read_image(const In& o) {
  if (!o.is_object()) return err("an image is not an object");
  Image i;
  QUAV_TRY(name, text(o, "name"));
  QUAV_TRY(uuid, text(o, "uuid"));
  QUAV_TRY(base_v, field(o, "base", true));
  QUAV_TRY(size_v, field(o, "size", true));
  auto base = json_u64(*base_v), size = json_u64(*size_v);
  if (!base || !size) return err("`base` or `size` is out of range");
  QUAV_TRY(arch, text(o, "arch"));
  QUAV_TRY(own_v, field(o, "own", true));
  if (!own_v->is_boolean()) return err("`own` is not a boolean");
  return Image{std::move(name), std::move(uuid), *base, *size, std::move(arch), own_v->get<bool>()};
}

template <class T>
Read<std::vector<T>> read_list(const In& list, Read<T> (*reader)(const In&)) {
  // Order is kept and an empty list gives an empty vector. One bad item fails the whole list,
  // since a stack with a silent gap would mislead its reader.
  std::vector<T> out;
  for (const auto& item : list) {
    auto r = reader(item);
    if (!r) return err(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

Read<CrashStack> read_stack(const In& o) {
  if (!o.is_object()) return err("a stack is not an object");
  QUAV_TRY(frames_v, array(o, "frames"));
  QUAV_TRY(images_v, array(o, "images"));
  QUAV_TRY(frames, read_list<CrashFrame>(*frames_v, &read_crash_frame));
  QUAV_TRY(images, read_list<Image>(*images_v, &read_image));
  return CrashStack{std::move(frames), std::move(images)};
}

Read<Failure> read_failure(const In& o) {
  if (!o.is_object()) return err("the failure is not an object");
  QUAV_TRY(kind, text(o, "kind"));
  if (kind == "interface") {
    InterfaceFailure f;
    QUAV_TRY(source, text(o, "source"));
    // Any text other than "unhandledrejection" reads as Error; only a missing or non-text source
    // fails.
    f.source = source == "unhandledrejection" ? ErrorSource::UnhandledRejection : ErrorSource::Error;
    QUAV_TRY(name, text(o, "name"));
    QUAV_TRY(message, text(o, "message"));
    QUAV_TRY(frames_v, array(o, "frames"));
    QUAV_TRY(frames, read_list<JsFrame>(*frames_v, &read_js_frame));
    f.name = std::move(name);
    f.message = std::move(message);
    f.frames = std::move(frames);
    return Failure(std::move(f));
  }
  if (kind == "panic") {
    PanicFailure f;
    QUAV_TRY(message, text(o, "message"));
    QUAV_TRY(location, text(o, "location"));
    QUAV_TRY(thread, text(o, "thread"));
    f.message = std::move(message);
    f.location = std::move(location);
    f.thread = std::move(thread);
    // A panic may come without a stack, and stack_json's counterpart writes that as null, so both
    // a missing key and a null leave `f.stack` empty. A crash below requires its stack.
    QUAV_TRY(stack_v, field(o, "stack", false));
    if (stack_v && !stack_v->is_null()) {
      QUAV_TRY(stack, read_stack(*stack_v));
      f.stack = std::move(stack);
    }
    return Failure(std::move(f));
  }
  if (kind == "crash") {
    CrashFailure f;
    QUAV_TRY(exception, text(o, "exception"));
    QUAV_TRY(detail, text(o, "detail"));
    QUAV_TRY(termination, text(o, "termination"));
    QUAV_TRY(thread, text(o, "thread"));
    QUAV_TRY(stack_v, field(o, "stack", true));
    QUAV_TRY(stack, read_stack(*stack_v));
    return Failure(CrashFailure{std::move(exception), std::move(detail), std::move(termination), std::move(thread),
                                std::move(stack)});
  }
  return err("unknown failure kind");
}

Read<Context> read_context(const In& o) {
  if (!o.is_object()) return err("the context is not an object");
  Context c;
  QUAV_TRY(os, optional_text(o, "os"));
  // Assign only when present: a missing or null "os" must leave the default that Context starts
  // with. The other texts here, apart from the timezone, are required.
  if (os) c.os = std::move(*os);
  QUAV_TRY(macos, text(o, "macos"));
  QUAV_TRY(model, text(o, "model"));
  QUAV_TRY(chip, text(o, "chip"));
  QUAV_TRY(memory, text(o, "memory"));
  QUAV_TRY(audio, text(o, "audio"));
  QUAV_TRY(language, text(o, "language"));
  QUAV_TRY(build, text(o, "build"));
  QUAV_TRY(timezone, optional_text(o, "timezone"));
  c.macos = std::move(macos);
  c.model = std::move(model);
  c.chip = std::move(chip);
  c.memory = std::move(memory);
  c.audio = std::move(audio);
  c.language = std::move(language);
  c.build = std::move(build);
  c.timezone = std::move(timezone);
  return c;
}

Json js_frame_json(const JsFrame& f) {
  // Json is the ordered kind, so keys come out in the order they are assigned, and moving these
  // lines changes the file's bytes. Absent values are written as null, which the optional readers
  // take back as absent.
  Json o = Json::object();
  o["function"] = f.function;
  o["file"] = f.file;
  o["line"] = f.line ? Json(*f.line) : Json(nullptr);
  o["column"] = f.column ? Json(*f.column) : Json(nullptr);
  o["chunkId"] = f.chunk_id ? Json(*f.chunk_id) : Json(nullptr);
  return o;
}

Json stack_json(const CrashStack& s) {
  Json frames = Json::array();
  for (const auto& f : s.frames) {
    Json o = Json::object();
    o["image"] = f.image ? Json(*f.image) : Json(nullptr);
    o["offset"] = f.offset;
    o["symbol"] = f.symbol ? Json(*f.symbol) : Json(nullptr);
    frames.push_back(std::move(o));
  }
  Json images = Json::array();
  for (const auto& i : s.images) {
    Json o = Json::object();
    o["name"] = i.name;
    o["uuid"] = i.uuid;
    o["base"] = i.base;
    o["size"] = i.size;
    o["arch"] = i.arch;
    o["own"] = i.own;
    images.push_back(std::move(o));
  }
  Json o = Json::object();
  o["frames"] = std::move(frames);
  o["images"] = std::move(images);
  return o;
}

}  // namespace

std::string random_hex_id() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal. Each pass asks
    // only for the rest: after 10 bytes, the next call writes 6 more starting at bytes + 10.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // the kernel's source does not fail once booted
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  out.reserve(32);
  // The high half of each byte comes first, so 0xAF gives "af" and 16 bytes give 32 digits.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string uuid_from_hex(std::string_view hex) {
  // Longer input is cut to 32 digits and shorter input is filled up with zeros, so the fixed
  // positions below always exist.
  std::string d(hex.substr(0, 32));
  d.resize(32, '0');
  d[12] = '4';
  // The order of the tests matters: in ASCII, lower-case letters come after upper-case ones and
  // those after digits, so 'b' would also pass the test for 'A'.
  auto value = [](char c) { return c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0'; };
  // Digit 16 carries the UUID variant and must be 8, 9, a or b. The remainder keeps two bits of
  // the input: 'f' is 15, 15 % 4 is 3, and 8 + 3 gives 'b'; '5' gives '9'.
  d[16] = kHex[8 + (value(d[16]) % 4)];
  return d.substr(0, 8) + "-" + d.substr(8, 4) + "-" + d.substr(12, 4) + "-" + d.substr(16, 4) + "-" + d.substr(20);
}

Json failure_json(const Failure& failure) {
  Json o = Json::object();
  if (const auto* f = std::get_if<InterfaceFailure>(&failure)) {
    o["kind"] = "interface";
    o["source"] = f->source == ErrorSource::UnhandledRejection ? "unhandledrejection" : "error";
    o["name"] = f->name;
    o["message"] = f->message;
    Json frames = Json::array();
    for (const auto& fr : f->frames) frames.push_back(js_frame_json(fr));
    o["frames"] = std::move(frames);
  } else if (const auto* p = std::get_if<PanicFailure>(&failure)) {
    o["kind"] = "panic";
    o["message"] = p->message;
    o["location"] = p->location;
    o["thread"] = p->thread;
    o["stack"] = p->stack ? stack_json(*p->stack) : Json(nullptr);
  } else {
    // Whatever is neither of the first two is taken to be a crash. A new alternative in Failure
    // needs its own branch here, or std::get throws, and a matching kind in read_failure.
    const auto& c = std::get<CrashFailure>(failure);
    o["kind"] = "crash";
    o["exception"] = c.exception;
    o["detail"] = c.detail;
    o["termination"] = c.termination;
    o["thread"] = c.thread;
    o["stack"] = stack_json(c.stack);
  }
  return o;
}

Json error_report_json(const ErrorReport& r) {
  Json o = Json::object();
  o["uuid"] = r.uuid;
  o["at"] = r.at;
  o["version"] = r.version;
  o["failure"] = failure_json(r.failure);
  Json app = Json::object();
  app["os"] = r.app.os;
  app["macos"] = r.app.macos;
  app["model"] = r.app.model;
  app["chip"] = r.app.chip;
  app["memory"] = r.app.memory;
  app["audio"] = r.app.audio;
  app["language"] = r.app.language;
  app["build"] = r.app.build;
  // Unlike the nulls elsewhere, an absent timezone leaves its key out altogether; read_context
  // accepts either form.
  if (r.app.timezone) app["timezone"] = *r.app.timezone;
  o["app"] = std::move(app);
  Json log = Json::array();
  for (const auto& line : r.log) log.push_back(line);
  o["log"] = std::move(log);
  return o;
}

std::string error_report_text(const ErrorReport& report) { return dump_json(error_report_json(report)); }

Result<ErrorReport> read_error_report(std::string_view text_in) {
  auto parsed = parse_json_strict(text_in);
  if (!parsed) return err(parsed.error());
  // The pointers taken below reach into `parsed`, which has to outlive them. Texts are copied out
  // as they are read, so the returned report owns its data. Keys that no reader asks for are
  // ignored.
  const In& o = *parsed;
  if (!o.is_object()) return err("the report is not an object");
  QUAV_TRY(uuid, text(o, "uuid"));
  QUAV_TRY(at, text(o, "at"));
  QUAV_TRY(version, text(o, "version"));
  QUAV_TRY(failure_v, field(o, "failure", true));
  QUAV_TRY(failure, read_failure(*failure_v));
  QUAV_TRY(app_v, field(o, "app", true));
  QUAV_TRY(app, read_context(*app_v));
  QUAV_TRY(log_v, array(o, "log"));
  std::vector<std::string> log;
  for (const auto& line : *log_v) {
    if (!line.is_string()) return err("a log line is not a text");
    log.push_back(line.get<std::string>());
  }
  return ErrorReport{std::move(uuid),    std::move(at),  std::move(version),
                     std::move(failure), std::move(app), std::move(log)};
}

}  // namespace quav::reports
