/*
 * Reads facts about the machine from system files and uname, and shapes them in two separate ways.
 * One path fills a ComputerDescription of plain texts, which start_line joins into a sentence. The
 * other fills DeviceSources, to which the caller adds displays and audio devices before
 * device_description turns it into JSON. Both take the distribution from os-release through the
 * same key lookup, and a value that cannot be read ends up as "unknown" and not as an error.
 */
#include "reports/computer.hpp"

#include <sys/utsname.h>

#include <cmath>
#include <sstream>

#include "base/fs.hpp"
#include "base/utf8.hpp"
#include "usage/redaction.hpp"

namespace quav::reports {

namespace {

// The search text must not be empty: it would be found at the same place for ever.
void remove_all(std::string& s, std::string_view what) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

}  // namespace

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    // The match must start the line and be followed by '=', so asking for NAME skips PRETTY_NAME=.
    // The length test also keeps line[key.size()] within the text. The first match wins.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') continue;
    std::string v = line.substr(key.size() + 1);
    // Quotes go only as a matching pair; the size test keeps a lone quote from counting as both
    // ends. Backslash escapes inside stay as written.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    return v;
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> read_small(const char* path) {
  auto text = read_file(path, 1 << 20);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::string clean_chip_name(std::string_view raw) {
  std::string s(raw);
  remove_all(s, "(R)");
  remove_all(s, "(TM)");
  // Split at Unicode white space and join with single blanks.
  std::string out;
  // A blank is only noted here and written before the next visible character, so none appear at
  // either end: "Acme(R) X(TM)  9 " becomes "Acme X 9".
  bool gap = false;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    // The first byte gives the length of the character. A stray continuation byte, or a character
    // cut off by the end, counts as one byte, so the loop still moves on and stays within the
    // text.
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + len > s.size()) len = 1;
    std::string_view cp(s.data() + i, len);
    if (trim_unicode(cp).empty()) {
      gap = true;
    } else {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(cp);
    }
    i += len;
  }
  return out.empty() ? "unknown" : out;
}

std::string memory_text(std::optional<std::uint64_t> bytes) {
  if (!bytes) return "unknown";
  // The system reports somewhat less than is fitted, and rounding hides that: 16500000 KiB is
  // 15.74 GiB and reads "16 GB".
  const double gib = static_cast<double>(*bytes) / 1073741824.0;
  return std::to_string(static_cast<std::uint64_t>(std::round(gib))) + " GB";
}

std::string os_version_text(std::string_view os_release, std::string_view kernel_release) {
  std::string name = os_release_value(os_release, "NAME").value_or("");
  std::string version = os_release_value(os_release, "VERSION_ID").value_or("");
  std::string s = trimmed(name + (name.empty() || version.empty() ? "" : " ") + version);
  std::string kernel = trimmed(kernel_release);
  // Without a name and version the kernel stands alone, as "(6.1.0)" with no leading blank.
  if (!kernel.empty()) s += s.empty() ? "(" + kernel + ")" : " (" + kernel + ")";
  return s.empty() ? "unknown" : s;
}

ComputerDescription read_computer_description() {
  ComputerDescription d;
  struct utsname u {};
  std::string kernel = uname(&u) == 0 ? u.release : "";
  d.os_version = os_version_text(read_small("/etc/os-release").value_or(""), kernel);
  if (auto model = read_small("/sys/class/dmi/id/product_name")) {
    std::string m = trimmed(*model);
    // A blank or badly encoded name leaves the default "unknown" in place.
    if (!m.empty() && is_valid_utf8(m)) d.model = m;
  }
  if (auto cpuinfo = read_small("/proc/cpuinfo")) {
    std::istringstream in(*cpuinfo);
    std::string line;
    while (std::getline(in, line)) {
      // Only the first processor's entry is used, since the others would just overwrite it.
      if (line.rfind("model name", 0) != 0) continue;
      auto colon = line.find(':');
      if (colon != std::string::npos && is_valid_utf8(line)) d.chip = clean_chip_name(line.substr(colon + 1));
      break;
    }
  }
  if (auto meminfo = read_small("/proc/meminfo")) {
    std::istringstream in(*meminfo);
    std::string key;
    std::uint64_t kib = 0;
    while (in >> key) {
      if (key == "MemTotal:" && (in >> kib)) {
        d.memory = memory_text(kib * 1024);
        break;
      }
      // Skips the rest of the line, so the next read starts at a key. If the number after
      // MemTotal: could not be read, the stream has failed and the loop ends with memory still
      // "unknown".
      in.ignore(1 << 12, '\n');
    }
  }
  return d;
}

std::string start_line(std::string_view version, const ComputerDescription& d) {
  std::string s = "Quavelin ";
  s.append(version).append(" on ").append(d.os).append(" ").append(d.os_version);
  s.append(", ").append(d.model).append(", ").append(d.chip).append(", ").append(d.memory);
  return s;
}

DeviceSources read_system_sources() {
  DeviceSources s;
  s.os_release = read_small("/etc/os-release").value_or("");
  struct utsname u {};
  if (uname(&u) == 0) s.kernel = u.release;
  return s;
}

Json device_description(const DeviceSources& s, const std::vector<std::string>& words) {
  auto value = [](std::optional<std::string> v) {
    std::string t = v ? trimmed(*v) : std::string();
    return t.empty() ? std::string("unknown") : t;
  };
  Json system = Json::object();
  system["distribution"] = value(os_release_value(s.os_release, "NAME"));
  system["release"] = value(os_release_value(s.os_release, "VERSION_ID"));
  system["kernel"] = value(s.kernel);
  Json displays = Json::array();
  for (const auto& d : s.displays) {
    Json o = Json::object();
    o["resolution"] = std::to_string(d.width) + " x " + std::to_string(d.height);
    o["scaling"] = std::to_string(d.scale_percent) + " %";
    o["main"] = d.main;
    displays.push_back(std::move(o));
  }
  struct Entry {
    std::string name;
    bool inputs = false, outputs = false, default_input = false, default_output = false;
  };
  std::vector<Entry> entries;
  // Folds devices of the same name into one entry, so a headset listed once as output and once as
  // input shows both. The default flags are set when the entry is made, by comparing names.
  auto merge = [&](const AudioDeviceName& device) {
    if (device.name.empty()) return;
    Entry* found = nullptr;
    for (auto& e : entries)
      if (e.name == device.name) found = &e;
    if (!found) {
      entries.push_back({device.name, false, false, s.default_input && *s.default_input == device.name,
                         s.default_output && *s.default_output == device.name});
      // The pointer is taken after push_back, which may move the entries.
      found = &entries.back();
    }
    if (device.output) found->outputs = true;
    if (device.input) found->inputs = true;
  };
  for (const auto& d : s.audio)
    if (d.output) merge(d);
  // Devices with an output were handled in full by the first pass, inputs included. This pass
  // takes the input-only ones, so new names come after the outputs.
  for (const auto& d : s.audio)
    if (!d.output && d.input) merge(d);
  Json audio = Json::array();
  for (const auto& e : entries) {
    Json o = Json::object();
    // Names are redacted only after merging, so two devices whose names become alike keep separate
    // entries.
    o["name"] = usage::redact_device_name(e.name, words);
    o["inputs"] = e.inputs;
    o["outputs"] = e.outputs;
    o["defaultInput"] = e.default_input;
    o["defaultOutput"] = e.default_output;
    audio.push_back(std::move(o));
  }
  Json o = Json::object();
  o["linux"] = std::move(system);
  o["displays"] = std::move(displays);
  o["audio"] = std::move(audio);
  return o;
}

}  // namespace quav::reports
