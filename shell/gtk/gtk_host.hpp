#pragma once
// The desktop host: one GTK window "main" with the window menu and a WebKitGTK view. The page is
// served from app://localhost/ (the embedded front end with its policy header), its commands come
// in on ipc://localhost/<command>, and events go in through a function call into the page.
// Navigation away from app:// and new windows are refused; outside links open in the browser.
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "shell/assets/context.hpp"
#include "shell/assets/plugins.hpp"
#include "shell/gtk/accelerator.hpp"
#include "shell/host.hpp"

namespace quav::shell {

struct GtkHostOptions {
  // Where ".window-state.json" lives; empty keeps no window state.
  std::filesystem::path config_folder;
};

class GtkHost : public Host, public WindowDragging {
 public:
  // Fails when no display can be opened.
  static Result<std::unique_ptr<GtkHost>> create(const AppContext& context, GtkHostOptions options = {});
  ~GtkHost() override;

  QUAV_HOST_OVERRIDES

  Status start_dragging(std::string_view label) override;

  struct Impl;

 private:
  explicit GtkHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Builds the desktop host, lets the application attach and runs the event loop. Returns the exit
// status; 1 when no display could be opened.
int run_gtk_host(const AppContext& context, GtkHostOptions options, HostEntry app);

}  // namespace quav::shell
