#pragma once
// The computer the application runs on: five short texts read once at start, and the device
// description made afresh for every problem report.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/records.hpp"

namespace quav::reports {

struct ComputerDescription {
  std::string os_version = "unknown";
  std::string model = "unknown";
  std::string chip = "unknown";
  std::string memory = "unknown";
  std::string os = "Linux";
};

// The processor name without "(R)" and "(TM)", blanks collapsed; "unknown" when nothing is left.
std::string clean_chip_name(std::string_view raw);
// Installed bytes rounded to whole GiB, halves away from zero: "16 GB"; "unknown" without a size.
std::string memory_text(std::optional<std::uint64_t> bytes);
// "{NAME} {VERSION_ID} ({kernel release})" from the os-release text and the kernel release;
// "unknown" when neither is known.
std::string os_version_text(std::string_view os_release, std::string_view kernel_release);
// One key of an os-release text, its quotes removed.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

// /etc/os-release, uname, /sys/class/dmi/id/product_name, /proc/cpuinfo and /proc/meminfo.
ComputerDescription read_computer_description();

// "Quavelin {version} on {os} {os_version}, {model}, {chip}, {memory}"
std::string start_line(std::string_view version, const ComputerDescription& d);

struct DisplayInfo {
  std::int32_t width = 0, height = 0;
  std::uint32_t scale_percent = 100;
  bool main = false;
};

// One audio device as the device layer lists it.
struct AudioDeviceName {
  std::string name;
  bool output = false, input = false;
};

struct DeviceSources {
  std::string os_release;  // the text of /etc/os-release
  std::string kernel;      // uname's release
  std::vector<DisplayInfo> displays;
  // Outputs first in the layer's order, then inputs; a device whose name is empty is skipped.
  std::vector<AudioDeviceName> audio;
  std::optional<std::string> default_output, default_input;
};

// {"linux": {distribution, release, kernel}, "displays": [...], "audio": [...]}; audio names with
// personal words replaced, one entry per name.
Json device_description(const DeviceSources& sources, const std::vector<std::string>& personal_words);

// What this machine's files say (no displays or audio devices: the caller adds those).
DeviceSources read_system_sources();

}  // namespace quav::reports
