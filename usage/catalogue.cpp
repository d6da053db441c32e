/*
 * Reads the catalogue of permitted usage events from JSON and checks events against it, so that
 * what it does not name is refused. read_catalogue stops at the first fault, and load_catalogue
 * turns such a fault into an empty catalogue, with which each event is refused as unknown.
 * check_usage_event looks up the event's rules, finds its control and option in a first pass, and
 * builds the permitted properties in a second. Both the reader and the check rely on allows_option
 * to decide which options a control takes.
 */
#include "usage/catalogue.hpp"

#include <cmath>
#include <utility>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "usage/redaction.hpp"

namespace quav::usage {

namespace {

using nlohmann::json;

constexpr std::size_t kMostChars = 200;

// The first `most` code points of valid UTF-8.
std::string first_chars(std::string_view text, std::size_t most) {
  // Counts the bytes that begin a code point and skips continuation bytes (10xxxxxx), so the cut
  // falls between characters. For "aéb" and most = 2, the loop stops at the "b", at index 3, and
  // returns the three bytes of "aé".
  std::size_t count = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == most) break;
    ++count;
  }
  return std::string(text.substr(0, i));
}

// The pointer leads into the object passed in and is valid only as long as that object lives.
Result<const json*> member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return err(std::string("missing field `") + key + "`");
  return &*it;
}

// The caller does the type test and passes its result as fits; this only words the error.
Status expect(const json& v, bool fits, std::string_view expected) {
  if (fits) return {};
  return err("invalid type: " + describe_json_unexpected(v) + ", expected " + std::string(expected));
}

Result<std::vector<std::string>> texts(const json& v) {
  if (auto st = expect(v, v.is_array(), "a sequence"); !st) return err(st.error());
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (auto st = expect(item, item.is_string(), "a string"); !st) return err(st.error());
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The written form of a rule: a type name, or the list of allowed values.
Result<std::variant<AllowedValues, std::string>> written(const json& v) {
  if (v.is_string()) return std::variant<AllowedValues, std::string>(v.get<std::string>());
  if (!v.is_array()) return err("invalid type: " + describe_json_unexpected(v) + ", expected a type name or a list");
  auto list = texts(v);
  if (!list) return err(std::move(list).error());
  return std::variant<AllowedValues, std::string>(std::move(*list));
}

std::optional<PropertyKind> property_kind(std::string_view name) {
  static const std::pair<std::string_view, PropertyKind> kinds[] = {
      {"number", PropertyKind::Number}, {"flag", PropertyKind::Flag},  {"control", PropertyKind::Control},
      {"option", PropertyKind::Option}, {"pack", PropertyKind::Pack},  {"song", PropertyKind::Song},
      {"device", PropertyKind::Device}, {"value", PropertyKind::Value}};
  for (const auto& [n, k] : kinds)
    if (n == name) return k;
  return std::nullopt;
}

// Compares exactly, with upper and lower case distinct. An empty list allows nothing.
bool in_list(const AllowedValues& list, std::string_view value) {
  for (const auto& v : list)
    if (v == value) return true;
  return false;
}

}  // namespace

bool UsageCatalogue::has_screen(std::string_view screen) const { return in_list(screens, screen); }

Result<UsageCatalogue> read_catalogue(std::string_view text, ScaleCheck known_scale) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return err(std::move(parsed).error());
  const json& doc = *parsed;
  if (auto st = expect(doc, doc.is_object(), "a map"); !st) return err(st.error());
  // Checks that the six fields are there before reading any of them. The pointers lead into
  // parsed, which must outlive them. The loop near the end uses positions 4 and 5 directly, so a
  // change to the order of names has to be made there too.
  const json* parts[6];
  const char* names[6] = {"screens", "events", "controls", "devicePickers", "chordRoots", "chordKinds"};
  for (int i = 0; i < 6; ++i) {
    auto m = member(doc, names[i]);
    if (!m) return err(std::move(m).error());
    parts[i] = *m;
  }
  const json &screens = *parts[0], &events = *parts[1], &controls = *parts[2], &pickers = *parts[3];

  UsageCatalogue c;
  c.known_scale = std::move(known_scale);
  auto screen_list = texts(screens);
  if (!screen_list) return err(std::move(screen_list).error());
  c.screens = std::move(*screen_list);

  if (auto st = expect(events, events.is_object(), "a map"); !st) return err(st.error());
  for (const auto& [event, properties] : events.items()) {
    if (auto st = expect(properties, properties.is_object(), "a map"); !st) return err(st.error());
    // Creates the entry even if the event has no properties, so such an event is still known to
    // the catalogue.
    auto& rules = c.events[event];
    for (const auto& [property, rule] : properties.items()) {
      auto w = written(rule);
      if (!w) return err(std::move(w).error());
      if (auto* list = std::get_if<AllowedValues>(&*w)) {
        rules.emplace(property, std::move(*list));
        continue;
      }
      const auto& type = std::get<std::string>(*w);
      auto kind = property_kind(type);
      if (!kind) return err("no kind of property is called " + type);
      rules.emplace(property, *kind);
    }
  }

  if (auto st = expect(controls, controls.is_object(), "a map"); !st) return err(st.error());
  for (const auto& [control, rule] : controls.items()) {
    auto w = written(rule);
    if (!w) return err(std::move(w).error());
    if (auto* list = std::get_if<AllowedValues>(&*w)) {
      c.controls.emplace(control, std::move(*list));
      continue;
    }
    // A name in place of a list means that options are checked by rule: chords against the roots
    // and kinds, scales by the known_scale function.
    const auto& type = std::get<std::string>(*w);
    if (type == "chord")
      c.controls.emplace(control, OptionKind::Chord);
    else if (type == "scale")
      c.controls.emplace(control, OptionKind::Scale);
    else
      return err(control + " takes no options called " + type);
  }

  if (auto st = expect(pickers, pickers.is_object(), "a map"); !st) return err(st.error());
  for (const auto& [control, option] : pickers.items()) {
    if (auto st = expect(option, option.is_string(), "a string"); !st) return err(st.error());
    c.device_pickers.emplace(control, option.get<std::string>());
  }
  for (int i : {4, 5}) {
    auto list = texts(*parts[i]);
    if (!list) return err(std::move(list).error());
    auto& set = i == 4 ? c.chord_roots : c.chord_kinds;
    for (auto& t : *list) set.insert(std::move(t));
  }
  // Has to come last, because allows_option needs the controls, the chord sets and known_scale
  // filled in. It makes sure that a device picker's option is one its control really takes;
  // otherwise the device exception in check_usage_event could not be met by a valid event.
  for (const auto& [control, option] : c.device_pickers)
    if (!allows_option(c, control, option))
      return err("the device picker " + control + " is no control that takes " + option);
  return c;
}

// The fault goes to the log and not to the caller, which gets a usable catalogue either way.
UsageCatalogue load_catalogue(std::string_view text, ScaleCheck known_scale, const LogSink& log) {
  auto read = read_catalogue(text, std::move(known_scale));
  if (read) return std::move(*read);
  log_to(log, LogLevel::Error, "quavelin_lib::usage::catalogue",
         "the usage catalogue cannot be read, nothing is recorded: " + read.error());
  return {};
}

bool allows_option(const UsageCatalogue& catalogue, std::string_view control, std::string_view option) {
  auto it = catalogue.controls.find(control);
  if (it == catalogue.controls.end()) return false;
  // A list is checked by itself; the kinds below apply only to controls without one.
  if (auto* list = std::get_if<AllowedValues>(&it->second)) return in_list(*list, option);
  if (std::get<OptionKind>(it->second) == OptionKind::Scale)
    return catalogue.known_scale && catalogue.known_scale(option);
  // A chord is a root and a kind joined by the first colon: "C:maj" is looked up as "C" and "maj".
  // A text without a colon is refused, and so is one where either half is not in its set.
  const auto colon = option.find(':');
  if (colon == std::string_view::npos) return false;
  return catalogue.chord_roots.contains(option.substr(0, colon)) &&
         catalogue.chord_kinds.contains(option.substr(colon + 1));
}

bool is_lowercase_id(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  for (char ch : text)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')) return false;
  return true;
}

// The unknown event and property are described without their names, since those come from the
// caller and not from the catalogue.
std::string UsageRefusal::text() const {
  switch (kind) {
    case UnknownEvent: return "an event the catalogue does not name";
    case UnknownProperty: return event + ": a property the catalogue does not name";
    case BadValue:
      return event + (control ? " of " + *control : std::string()) + ": a value of " + property +
             " the catalogue does not name";
    case UnknownScreen: return event + ": a screen the catalogue does not name";
  }
  return {};
}

std::variant<Json, UsageRefusal> check_usage_event(const UsageCatalogue& catalogue, std::string_view name,
                                                   const Json& props, const std::optional<std::string>& screen,
                                                   const std::vector<std::string>& personal_words) {
  const std::string event(name);
  auto found = catalogue.events.find(name);
  if (found == catalogue.events.end()) return UsageRefusal{UsageRefusal::UnknownEvent, event, {}, {}};
  const auto& rules = found->second;
  static const Json kNoProps = Json::object();
  // Anything but an object counts as an event without properties. The reference leads into props
  // or the static object, so the pointers taken below stay valid for the whole call.
  const Json& given = props.is_object() ? props : kNoProps;

  // Gives nothing both for an unknown property and for one ruled by a list of values; neither can
  // supply the control or the option.
  auto kind_of = [&](const std::string& property) -> std::optional<PropertyKind> {
    auto r = rules.find(property);
    if (r == rules.end()) return std::nullopt;
    if (auto* k = std::get_if<PropertyKind>(&r->second)) return *k;
    return std::nullopt;
  };
  // The event's control and option: the first text given under a property of that kind.
  const std::string* control = nullptr;
  // Found in a pass of their own because an option can stand before its control in the given
  // order, and a device name depends on both.
  const std::string* option = nullptr;
  // Looks at the rules and not at the given values, so leaving out the control does not open the
  // way for a device name.
  bool names_control = false;
  for (const auto& [property, rule] : rules)
    if (auto* k = std::get_if<PropertyKind>(&rule); k && *k == PropertyKind::Control) names_control = true;
  for (const auto& [property, value] : given.items()) {
    if (!value.is_string()) continue;
    auto kind = kind_of(property);
    if (!control && kind == PropertyKind::Control) control = value.get_ptr<const std::string*>();
    if (!option && kind == PropertyKind::Option) option = value.get_ptr<const std::string*>();
  }
  // A device name may come only with an event that names no control, or from a device picker
  // reporting its chosen device.
  bool device_allowed = !names_control;
  if (names_control && control && option) {
    auto picker = catalogue.device_pickers.find(*control);
    device_allowed = picker != catalogue.device_pickers.end() && picker->second == *option;
  }
  // A refusal names the control only if the catalogue knows it, which keeps an arbitrary text
  // given as a control out of the log.
  std::optional<std::string> known_control;
  if (control && catalogue.controls.contains(*control)) known_control = *control;

  Json out = Json::object();
  // One bad property refuses the whole event; out is returned only if all of them pass.
  for (const auto& [property, value] : given.items()) {
    auto r = rules.find(property);
    if (r == rules.end()) return UsageRefusal{UsageRefusal::UnknownProperty, event, {}, {}};
    auto refuse = [&, &property = property] {
      return UsageRefusal{UsageRefusal::BadValue, event, property, known_control};
    };
    if (auto* list = std::get_if<AllowedValues>(&r->second)) {
      if (!value.is_string() || !in_list(*list, value.get_ref<const std::string&>())) return refuse();
      out[property] = value;
      continue;
    }
    switch (std::get<PropertyKind>(r->second)) {
      case PropertyKind::Number:
        // Infinity and not-a-number are refused as well as negative numbers: 0 passes and -1 does
        // not. The Value kind below differs only in that it takes negative numbers.
        if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0) return refuse();
        out[property] = value;
        break;
      case PropertyKind::Value:
        if (!value.is_number() || !std::isfinite(value.get<double>())) return refuse();
        out[property] = value;
        break;
      case PropertyKind::Flag:
        if (!value.is_boolean()) return refuse();
        out[property] = value;
        break;
      case PropertyKind::Control:
        if (!value.is_string() || !catalogue.controls.contains(value.get_ref<const std::string&>())) return refuse();
        out[property] = value;
        break;
      case PropertyKind::Option:
        // Without a control there is nothing to check the option against, so it is refused.
        if (!value.is_string() || !control || !allows_option(catalogue, *control, value.get_ref<const std::string&>()))
          return refuse();
        out[property] = value;
        break;
      case PropertyKind::Pack:
        if (!value.is_string() || !is_lowercase_id(value.get_ref<const std::string&>())) return refuse();
        out[property] = value;
        break;
      case PropertyKind::Song: {
        if (!value.is_string()) return refuse();
        // Repaired first, because both the trimming and the cut expect valid UTF-8.
        const std::string valid = to_valid_utf8(value.get_ref<const std::string&>());
        const std::string_view trimmed = trim_unicode(valid);
        // A text that is empty after trimming drops this property, but the event is kept.
        if (!trimmed.empty()) out[property] = first_chars(trimmed, kMostChars);
        break;
      }
      case PropertyKind::Device:
        if (!value.is_string() || !device_allowed) return refuse();
        // Redaction comes before the cut, so it sees the whole name, including a word that lies
        // across the 200th character.
        out[property] =
            first_chars(redact_device_name(value.get_ref<const std::string&>(), personal_words), kMostChars);
        break;
    }
  }
  // Checked after the properties, so a bad property is reported first if both are wrong. An event
  // without a screen passes.
  if (screen && !catalogue.has_screen(*screen)) return UsageRefusal{UsageRefusal::UnknownScreen, event, {}, {}};
  return out;
}

}  // namespace quav::usage
