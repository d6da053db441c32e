/*
 * Carries out the plugin commands a page sends to the shell. A call is first checked against the
 * capabilities, then its body is parsed into an argument object, and carry_out picks the action by
 * the module and command in the key. Window queries go on to the host, and a file dialog answers
 * later through a callback. The listener table, shared by the event commands and the listener
 * queries, is guarded by one mutex.
 */
#include "shell/assets/plugins.hpp"

#include <time.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include "base/json.hpp"
#include "shell/log.hpp"

namespace quav::shell {

namespace {

using ojson = nlohmann::ordered_json;

// A missing key and a value that is not a string both give the fallback, so a page's odd argument
// does not throw here.
std::string text_arg(const nlohmann::json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

ojson monitor_json(const Monitor& m) {
  return ojson{{"name", m.name},
               {"position", {{"x", m.position.x}, {"y", m.position.y}}},
               {"size", {{"width", m.size.width}, {"height", m.size.height}}},
               {"scaleFactor", m.scale_factor}};
}

LogLevel level_of(const nlohmann::json& value) {
  // Levels run from 1 (Trace) to 5 (Error). A value that is no integer counts as 3, and 3 or a
  // number outside the range logs as Info.
  int n = value.is_number_integer() ? value.get<int>() : 3;
  switch (n) {
    case 1: return LogLevel::Trace;
    case 2: return LogLevel::Debug;
    case 4: return LogLevel::Warn;
    case 5: return LogLevel::Error;
    default: return LogLevel::Info;
  }
}

// The page's first frame after boot; its line gets the time since this process started, which
// only the back end knows.
constexpr std::string_view kFirstFrame = "first frame";

// Milliseconds since the kernel started this process (its start time counts in clock ticks since
// boot), so the time before main, loading the libraries, is counted too.
std::optional<long long> process_age_ms() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // Fields after the command name, which may itself hold spaces: the start time is field 22.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skipping ") " puts the stream at field 3. The loop below reads fields 3 to 21, which leaves
  // the start time as the next value.
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int n = 3; n < 22 && rest >> field;) ++n;
  unsigned long long ticks = 0;
  if (!(rest >> ticks)) return std::nullopt;
  timespec now{};
  const long hz = ::sysconf(_SC_CLK_TCK);
  // CLOCK_BOOTTIME counts from boot, as the start time does, so the two can be subtracted.
  if (hz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  const long long now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  // Multiplying before dividing keeps the fraction of a second: 12345 ticks at 100 per second are
  // 123450 ms, and at 125000 ms since boot the process is 1550 ms old.
  return now_ms - static_cast<long long>(ticks * 1000 / static_cast<unsigned long long>(hz));
}

}  // namespace

PluginCommands::PluginCommands(Host& host, const AppContext& context, WindowDragging* dragging)
    : host_(host), context_(context), dragging_(dragging) {}

void PluginCommands::call(std::string_view key, const CommandBody& body, Reply reply, const CallOrigin& origin) {
  // A context without capabilities is held to the default ones, not left unrestricted.
  const Capabilities& caps = context_.capabilities ? *context_.capabilities : default_capabilities();
  // The permission check comes before parsing, so a refused call gets the refusal whatever its
  // body holds.
  if (!caps.allows(key, origin)) {
    reply.reject(Capabilities::refusal(key));
    return;
  }
  nlohmann::json args = nlohmann::json::object();
  if (body.kind == CommandBody::Kind::Json && !body.data.empty()) {
    auto parsed = parse_json_strict(body.text());
    if (!parsed.ok()) {
      reply.reject("invalid args body for command `" + std::string(key) + "`: " + parsed.error());
      return;
    }
    args = std::move(*parsed);
  }
  // An empty body, a body of another kind and JSON that is not an object all end up as an empty
  // object. carry_out relies on this, since value() throws on other types.
  if (!args.is_object()) args = nlohmann::json::object();
  carry_out(key, args, std::move(reply));
}

void PluginCommands::carry_out(std::string_view key, const nlohmann::json& args, Reply reply) {
  auto bar = key.find('|');
  // The 7 is the length of "plugin:". In "plugin:window|title" the bar is at 13, so the module is
  // the 6 characters from 7, "window", and the command is "title". The key must have this form,
  // which the default grants ensure.
  std::string_view module = key.substr(7, bar - 7);
  std::string_view command = key.substr(bar + 1);

  if (module == "log" && command == "log") {
    std::string target = "webview::" + text_arg(args, "location", "unknown");
    std::string message = text_arg(args, "message");
    if (target == "webview::boot" && message == kFirstFrame) {
      // If the age cannot be read, the line is logged without it.
      if (auto age = process_age_ms()) message += ", " + std::to_string(*age) + " ms after the process started";
    }
    Logger::write(level_of(args.value("level", nlohmann::json(3))), target, message);
    reply.resolve(nullptr);
  } else if (module == "app") {
    if (command == "version" || command == "shell_version") {
      reply.resolve(context_.version);
    } else if (command == "name") {
      reply.resolve(context_.product_name);
    } else if (command == "identifier") {
      reply.resolve(context_.identifier);
    } else if (command == "supports_multiple_windows") {
      reply.resolve(false);
    } else {
      // The other granted commands of this module, such as "bundle_type" and "register_listener",
      // succeed with null.
      reply.resolve(nullptr);
    }
  } else if (module == "event") {
    std::string event = text_arg(args, "event");
    // This check covers each command of the module, so "unlisten" needs an event name too,
    // although it removes by id.
    if (event.empty()) {
      reply.reject("invalid args `event` for command `" + std::string(command) + "`: an event name is required");
    } else if (command == "listen") {
      std::lock_guard lock(mutex_);
      std::uint32_t id = next_id_++;
      // Each "listen" gets an id of its own, even for an event already listened to, so two of them
      // take two "unlisten" calls to undo.
      listeners_.emplace(id, event);
      reply.resolve(id);
    } else if (command == "unlisten") {
      {
        std::lock_guard lock(mutex_);
        auto id = args.find("eventId");
        if (id != args.end()) {
          // An id that is unknown or no 32-bit number removes nothing, and the command still
          // succeeds.
          if (auto n = json_u32(*id)) listeners_.erase(*n);
        }
      }
      reply.resolve(nullptr);
    } else {  // emit, emit_to: page to page
      // The payload passes through text to get from json to the ordered type that the host is
      // given; without one, null is sent.
      ojson payload = args.contains("payload") ? ojson::parse(args["payload"].dump()) : ojson();
      host_.emit(event, std::move(payload));
      reply.resolve(nullptr);
    }
  } else if (module == "dialog" && command == "open") {
    // The settings may sit under "options" or directly among the arguments.
    const nlohmann::json& o = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    OpenDialogOptions options;
    options.title = text_arg(o, "title");
    options.directory = o.value("directory", false);
    options.multiple = o.value("multiple", false);
    if (auto f = o.find("filters"); f != o.end() && f->is_array()) {
      for (const auto& filter : *f) {
        if (!filter.is_object()) continue;
        FileFilter ff{text_arg(filter, "name"), {}};
        if (auto e = filter.find("extensions"); e != filter.end() && e->is_array()) {
          for (const auto& ext : *e)
            if (ext.is_string()) ff.extensions.push_back(ext.get<std::string>());
        }
        options.filters.push_back(std::move(ff));
      }
    }
    if (auto d = text_arg(o, "defaultPath"); !d.empty()) options.default_path = d;
    bool multiple = options.multiple;
    // The dialog may answer after this method has returned. The shared pointer keeps the reply
    // alive until then and lets the callback be copied.
    auto shared = std::make_shared<Reply>(std::move(reply));
    host_.open_dialog(options, [shared, multiple](std::optional<std::vector<std::filesystem::path>> paths) {
      // No choice gives null and a single-choice dialog gives one path as text. A dialog opened
      // with "multiple" gives an array, even for one path.
      if (!paths || paths->empty()) return shared->resolve(nullptr);
      if (!multiple) return shared->resolve((*paths)[0].string());
      ojson list = ojson::array();
      for (const auto& p : *paths) list.push_back(p.string());
      shared->resolve(std::move(list));
    });
  } else if (module == "window") {
    window_command(command, args, reply);
  } else {
    reply.reject("Command " + std::string(key) + " is not available in this shell");
  }
}

void PluginCommands::window_command(std::string_view command, const nlohmann::json& args, Reply& reply) {
  // Without a label the command is meant for the main window.
  std::string label = text_arg(args, "label", kMainWindow);
  auto size_json = [](std::optional<PhysicalSize> s) -> ojson {
    if (!s) return nullptr;
    return ojson{{"width", s->width}, {"height", s->height}};
  };
  auto pos_json = [](std::optional<PhysicalPosition> p) -> ojson {
    if (!p) return nullptr;
    return ojson{{"x", p->x}, {"y", p->y}};
  };
  // Null stands for a window the host does not know, so a real value must not be null; false is
  // passed as a JSON false and resolves normally.
  auto answer = [&](ojson value) {
    if (value.is_null()) return reply.reject("window not found");
    reply.resolve(std::move(value));
  };
  auto answer_status = [&](const Status& s) {
    if (s.ok()) return reply.resolve(nullptr);
    reply.reject(s.error());
  };

  if (command == "inner_size") return answer(size_json(host_.inner_size(label)));
  if (command == "outer_size") return answer(size_json(host_.outer_size(label)));
  if (command == "inner_position" || command == "outer_position") return answer(pos_json(host_.outer_position(label)));
  if (command == "scale_factor") {
    auto f = host_.scale_factor(label);
    return answer(f ? ojson(*f) : ojson());
  }
  if (command == "is_fullscreen" || command == "is_maximized") {
    auto v = command == "is_fullscreen" ? host_.is_fullscreen(label) : host_.is_maximized(label);
    return answer(v ? ojson(*v) : ojson());
  }
  // The title and theme are fixed values; the host is asked only whether the window exists. The
  // yes-or-no queries further down that test window_exists work the same way.
  if (command == "title") return answer(host_.window_exists(label) ? ojson(context_.product_name) : ojson());
  if (command == "theme") return answer(host_.window_exists(label) ? ojson("dark") : ojson());
  if (command == "current_monitor" || command == "primary_monitor") {
    auto m = command == "current_monitor" ? host_.current_monitor(label) : host_.primary_monitor();
    // Resolved directly and not through answer, because null is a proper result here: there is no
    // such monitor.
    return reply.resolve(m ? monitor_json(*m) : ojson());
  }
  if (command == "available_monitors") {
    ojson list = ojson::array();
    for (const auto& m : host_.available_monitors()) list.push_back(monitor_json(m));
    return reply.resolve(std::move(list));
  }
  if (command == "get_all_windows") {
    ojson list = ojson::array();
    if (host_.window_exists(kMainWindow)) list.push_back(kMainWindow);
    return reply.resolve(std::move(list));
  }
  if (command == "is_visible" || command == "is_enabled" || command == "is_resizable" || command == "is_decorated" ||
      command == "is_closable" || command == "is_maximizable" || command == "is_minimizable") {
    return answer(host_.window_exists(label) ? ojson(true) : ojson());
  }
  if (command == "is_always_on_top") return answer(host_.window_exists(label) ? ojson(false) : ojson());
  if (command == "internal_toggle_maximize") {
    // Reads the present state and sets its opposite; an empty state means there is no such window,
    // and nothing is changed.
    auto maximized = host_.is_maximized(label);
    if (!maximized) return reply.reject("window not found");
    return answer_status(host_.set_maximized(label, !*maximized));
  }
  if (command == "start_dragging") {
    // The dragging helper is optional, so it is tested before use.
    if (!dragging_) return reply.reject("dragging is not available in this shell");
    return answer_status(dragging_->start_dragging(label));
  }
  reply.reject("Command plugin:window|" + std::string(command) + " is not available in this shell");
}

bool PluginCommands::listening(std::string_view event) const {
  std::lock_guard lock(mutex_);
  for (const auto& [_, name] : listeners_) {
    if (name == event) return true;
  }
  return false;
}

std::vector<std::string> PluginCommands::listened() const {
  std::lock_guard lock(mutex_);
  // The set merges several listeners of one event into one name and returns the names sorted.
  std::set<std::string> names;
  for (const auto& [_, name] : listeners_) names.insert(name);
  return {names.begin(), names.end()};
}

void PluginCommands::reset_listeners() {
  std::lock_guard lock(mutex_);
  // The id counter keeps running, so an "unlisten" with an id from before the reset does not hit a
  // listener added after it.
  listeners_.clear();
}

}  // namespace quav::shell
