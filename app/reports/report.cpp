/*
 * Replaces the audio description under its lock, for later reports.
 */
#include "app/reports/report.hpp"

namespace quav::app {

void set_report_audio(Reports& reports, std::string description) {
  auto g = reports.audio.lock();
  *g = std::move(description);
}

}  // namespace quav::app
