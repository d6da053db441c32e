/*
 * Turns a stored error report into the JSON body of one "$exception" event. exception_event writes
 * the properties shared by all failures, then branches on the failure's variant to fill in the
 * kind, level, frames and mechanism, and last wraps the exception in a one-entry list inside the
 * body. Panics and crashes share native_frames_and_images for their stacks, and a panic's location
 * and message also pass through location_parts and panic_fingerprint. Nothing here keeps state
 * between calls.
 */
#include "reports/event.hpp"

#include <charconv>

namespace quav::reports {

namespace {

// The native back end's language, as "lang" of the frames that are ours.
constexpr const char* kLang = "cpp";

// A 64-bit value has at most 16 hex digits, so the 24-byte buffer cannot run out and the error
// code can be ignored. 4096 becomes "0x1000".
std::string address_text(std::uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
  (void)ec;
  return "0x" + std::string(buf, end);
}

// Accepts decimal digits with at most one leading plus, and the whole text must be used up. "12a",
// "-1" and "4294967296" (one past the 32-bit range) give no value.
std::optional<std::uint32_t> u32_text(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

Json stacktrace_object(Json frames) {
  Json o = Json::object();
  o["type"] = "raw";
  o["frames"] = std::move(frames);
  return o;
}

// The stack's frames, reversed, and its debug images.
std::pair<Json, Json> native_frames_and_images(const CrashStack& stack) {
  Json frames = Json::array();
  // Walked backwards, so the stack's first frame ends up last in the event. The panic branch
  // relies on this when it appends its own frame at the end.
  for (auto it = stack.frames.rbegin(); it != stack.frames.rend(); ++it) {
    const CrashFrame& f = *it;
    Json o = Json::object();
    o["platform"] = "native";
    // The index is checked against the image list before use; a frame with no image, or an index
    // past the end, takes the plain form below.
    if (f.image && *f.image < stack.images.size()) {
      const Image& image = stack.images[*f.image];
      // The frame stores an offset into its image, so the address is the sum: base 0x1000 and
      // offset 0x20 give "0x1020".
      o["instruction_addr"] = address_text(image.base + f.offset);
      o["image_addr"] = address_text(image.base);
      o["module"] = image.name;
      o["in_app"] = image.own;
      if (image.own) o["lang"] = kLang;
      if (f.symbol) o["function"] = *f.symbol;
    } else {
      o["in_app"] = false;
      // With no image there is no base to add, so the bare offset stands in for a missing symbol.
      o["function"] = f.symbol ? *f.symbol : address_text(f.offset);
    }
    frames.push_back(std::move(o));
  }
  Json images = Json::array();
  for (const Image& image : stack.images) {
    Json o = Json::object();
    o["type"] = "macho";
    // Upper-cased in a copy, ASCII letters only; digits and separators stay as they are.
    std::string id = image.uuid;
    for (char& c : id)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    o["debug_id"] = id;
    o["image_addr"] = address_text(image.base);
    o["image_size"] = image.size;
    o["arch"] = image.arch;
    o["code_file"] = image.name;
    images.push_back(std::move(o));
  }
  return {std::move(frames), std::move(images)};
}

Json mechanism(std::string_view type) {
  Json o = Json::object();
  o["type"] = type;
  o["handled"] = false;
  o["synthetic"] = false;
  return o;
}

}  // namespace

LocationParts location_parts(std::string_view location) {
  auto last = location.rfind(':');
  // A colon at position 0 is turned away here, as last - 1 below would wrap around.
  if (last != std::string_view::npos && last > 0) {
    auto middle = location.rfind(':', last - 1);
    if (middle != std::string_view::npos) {
      auto line = u32_text(location.substr(middle + 1, last - middle - 1));
      if (line) return {std::string(location.substr(0, middle)), line, u32_text(location.substr(last + 1))};
    }
  }
  return {std::string(location), std::nullopt, std::nullopt};
}

// "index 12 of 345" becomes "index # of #", so panics that differ only in their numbers share a
// fingerprint. The flag makes a run of digits add one mark instead of one per digit.
std::string panic_fingerprint(std::string_view file, std::string_view message) {
  std::string out = "panic:" + std::string(file) + ":";
  bool in_digits = false;
  for (char c : message) {
    if (c >= '0' && c <= '9') {
      if (!in_digits) out += '#';
      in_digits = true;
    } else {
      in_digits = false;
      out += c;
    }
  }
  return out;
}

Json exception_event(const ErrorReport& report, std::string_view distinct_id, std::string_view api_key,
                     const usage::DeviceContext& device) {
  Json props = Json::object();
  props["$app_version"] = report.version;
  props["$os"] = report.app.os;
  props["$os_version"] = report.app.macos;
  props["build"] = report.app.build;
  props["model"] = report.app.model;
  props["chip"] = report.app.chip;
  props["memory"] = report.app.memory;
  props["audio"] = report.app.audio;
  props["language"] = report.app.language;
  std::string log;
  // The newline goes before every line but the first, so there is none at the end, and an empty
  // log gives an empty string.
  for (std::size_t i = 0; i < report.log.size(); ++i) {
    if (i) log += '\n';
    log += report.log[i];
  }
  props["log"] = log;
  if (report.app.timezone) props["$timezone"] = *report.app.timezone;
  usage::add_person_properties(device, props);

  Json exception = Json::object();
  if (const auto* f = std::get_if<InterfaceFailure>(&report.failure)) {
    props["kind"] = "interface";
    props["$exception_level"] = "error";
    Json frames = Json::array();
    // Reversed like the native frames, so the first recorded frame comes last.
    for (auto it = f->frames.rbegin(); it != f->frames.rend(); ++it) {
      Json o = Json::object();
      o["platform"] = "web:javascript";
      o["function"] = it->function.empty() ? "?" : it->function;
      o["filename"] = it->file;
      o["in_app"] = true;
      // Line and column are written as a pair; a frame that has just one of them gets neither.
      if (it->line && it->column) {
        o["lineno"] = *it->line;
        o["colno"] = *it->column;
      }
      if (it->chunk_id) o["chunk_id"] = *it->chunk_id;
      frames.push_back(std::move(o));
    }
    exception["type"] = f->name.empty() ? "Error" : f->name;
    exception["value"] = f->message;
    exception["mechanism"] =
        mechanism(f->source == ErrorSource::UnhandledRejection ? "onunhandledrejection" : "onerror");
    exception["stacktrace"] = stacktrace_object(std::move(frames));
  } else if (const auto* p = std::get_if<PanicFailure>(&report.failure)) {
    props["kind"] = "panic";
    props["thread"] = p->thread;
    props["$exception_level"] = "fatal";
    // Split first so that a readable line and column stay out of the fingerprint: the same panic
    // moved to another line of its file keeps its group.
    const LocationParts where = location_parts(p->location);
    props["$exception_fingerprint"] = panic_fingerprint(where.file, p->message);
    Json frames = Json::array();
    if (p->stack) {
      auto [native, images] = native_frames_and_images(*p->stack);
      frames = std::move(native);
      if (!images.empty()) props["$debug_images"] = std::move(images);
    }
    // The panic's own location becomes one more frame after the reversed native ones. It is
    // written even when no stack was captured, so a panic has at least this frame.
    Json frame = Json::object();
    frame["platform"] = "custom";
    frame["lang"] = kLang;
    frame["function"] = "panic";
    frame["filename"] = where.file;
    frame["resolved"] = true;
    frame["in_app"] = true;
    if (where.line) frame["lineno"] = *where.line;
    if (where.column) frame["colno"] = *where.column;
    frames.push_back(std::move(frame));
    exception["type"] = "Panic";
    exception["value"] = p->message;
    exception["mechanism"] = mechanism("panic");
    exception["stacktrace"] = stacktrace_object(std::move(frames));
  } else {
    // The other two alternatives were ruled out above; std::get would throw if the variant held
    // anything but a crash.
    const auto& c = std::get<CrashFailure>(report.failure);
    props["kind"] = "crash";
    props["thread"] = c.thread;
    props["$exception_level"] = "fatal";
    auto [native, images] = native_frames_and_images(c.stack);
    if (!images.empty()) props["$debug_images"] = std::move(images);
    std::string value = c.detail;
    // The separator appears only between two non-empty parts, so a termination without a detail
    // stands alone.
    if (!c.termination.empty()) value += (value.empty() ? "" : " \u00b7 ") + c.termination;
    exception["type"] = c.exception.empty() ? "Crash" : c.exception;
    exception["value"] = value;
    exception["mechanism"] = mechanism("crash");
    exception["stacktrace"] = stacktrace_object(std::move(native));
  }
  Json list = Json::array();
  list.push_back(std::move(exception));
  props["$exception_list"] = std::move(list);

  Json body = Json::object();
  body["api_key"] = api_key;
  body["event"] = "$exception";
  body["distinct_id"] = distinct_id;
  // The id and time come from the stored report, so sending the same report again repeats both.
  body["uuid"] = report.uuid;
  body["timestamp"] = report.at;
  body["properties"] = std::move(props);
  return body;
}

}  // namespace quav::reports
