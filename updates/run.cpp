/*
 * Carries one update run from the feed request to a kept executable and ends at the first step
 * that fails, reporting that failure through c.report. Failures before the feed has answered go
 * out as CheckFailed and later ones as InstallFailed, the kinds decide_update accepts while
 * Checking and while Installing. The step returned for FeedAnswered steers the rest: whether the
 * answer is remembered and whether a download follows.
 */
#include "updates/run.hpp"

#include "updates/kept.hpp"

namespace quav::updates {

namespace {

UpdateOutcome check_failed(std::string text, bool signature_fault = false) {
  UpdateOutcome o;
  o.kind = UpdateOutcome::Kind::CheckFailed;
  o.message = std::move(text);
  o.signature_fault = signature_fault;
  return o;
}

UpdateOutcome install_failed(std::string text, bool signature_fault = false) {
  UpdateOutcome o;
  o.kind = UpdateOutcome::Kind::InstallFailed;
  o.message = std::move(text);
  o.signature_fault = signature_fault;
  return o;
}

}  // namespace

void run_update_check(const RunContext& c) {
  const Day today = c.today();
  const MarkerRead marker = read_update_marker(c.config_folder, c.log);
  auto address = manifest_url(c.updater.feed_base, feed_query(marker, today));
  if (!address) {
    c.report(check_failed(address.error()));
    return;
  }
  auto running = parse_semver(c.running_version);
  if (!running) {
    c.report(check_failed("this build's version is not a version: " + running.error()));
    return;
  }
  auto client = c.make_client(kCheckSeconds);
  if (!client) {
    c.report(check_failed("no HTTPS client could be made"));
    return;
  }
  // The address still holds its placeholders here; they are filled from the version text as given,
  // while the parsed form serves the comparison.
  auto answer = check_feed(*client, fill_placeholders(*address, c.running_version), *running);
  if (!answer) {
    c.report(check_failed(answer.error().text, answer.error().signature_fault));
    return;
  }
  UpdateOutcome answered;
  answered.kind = UpdateOutcome::Kind::FeedAnswered;
  if (*answer) answered.version = (*answer)->version;
  const UpdateStep step = c.report(answered);
  // Remembering comes before the early return, so an answer with nothing newer is remembered as
  // well.
  if (step.remember_answer) remember_feed_answer(c.config_folder, marker, today, c.log);
  // A found version alone is not enough: when the state was no longer Checking, the step says
  // Nothing and no download begins.
  if (!*answer || step.next != UpdateStep::Next::Download) return;
  const Announced& update = **answer;

  if (!c.kept_folder) {
    c.report(install_failed("it could not be kept for the restart: no cache folder"));
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(*c.kept_folder, ec);
  if (ec) {
    c.report(install_failed("it could not be kept for the restart: " + ec.message()));
    return;
  }
  auto downloader = c.make_client(kDownloadSeconds);
  if (!downloader) {
    c.report(install_failed("no HTTPS client could be made"));
    return;
  }
  const std::filesystem::path part = *c.kept_folder / kDownloadPart;
  auto size = download_update(*downloader, update, c.updater.pubkey, part, c.download_cap, c.stop);
  if (!size) {
    c.report(install_failed(size.error().text, size.error().signature_fault));
    return;
  }
  auto kept = keep_update_for_restart(*c.kept_folder, update.version, update.signature, part);
  if (!kept) {
    // The remove call takes ec only to get the overload that does not throw; the reported error
    // stays the one from keeping.
    std::filesystem::remove(part, ec);
    c.report(install_failed(kept.error()));
    return;
  }
  UpdateOutcome done;
  done.kind = UpdateOutcome::Kind::KeptForRestart;
  done.size = *kept;
  c.report(done);
}

}  // namespace quav::updates
