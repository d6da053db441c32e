#pragma once
// The computer description of the start line and the reports, read by the reports library.
#include "app/reports/report.hpp"
#include "reports/computer.hpp"

namespace quav::app {

using reports::clean_chip_name;
using reports::memory_text;
using reports::os_version_text;
using reports::start_line;

inline ComputerDescription describe_this_computer() { return reports::read_computer_description(); }

}  // namespace quav::app
