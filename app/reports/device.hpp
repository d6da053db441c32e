#pragma once
// The computer description of the start line and the reports.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/reports/report.hpp"

namespace quav::app {

// The processor name without "(R)" and "(TM)", blanks collapsed; "unknown" when nothing is left.
std::string clean_chip_name(std::string_view raw);
// Installed bytes rounded to whole GiB: "16 GB"; "unknown" without a size.
std::string memory_text(std::optional<std::uint64_t> bytes);
// "{NAME} {VERSION_ID} ({kernel release})" from the os-release text and the kernel release;
// "unknown" when neither is known.
std::string os_version_text(std::string_view os_release, std::string_view kernel_release);

// Reads /etc/os-release, uname, /sys/class/dmi/id and /proc for this machine.
ComputerDescription describe_this_computer();

// "Quavelin {version} on {os} {os_version}, {model}, {chip}, {memory}"
std::string start_line(std::string_view version, const ComputerDescription& d);

}  // namespace quav::app
