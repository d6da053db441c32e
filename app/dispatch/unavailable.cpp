// The commands whose subsystems are not in this build get the plainest true answer once their
// declared states and arguments are taken: the library's or the output's own failure text when
// that state says so, otherwise that the command is not available.
#include "app/dispatch/unavailable.hpp"

#include <string_view>

#include "app/dispatch/declaration.hpp"
#include "app/library/library_state.hpp"
#include "app/marketplace/marketplace.hpp"
#include "app/playback/audio.hpp"

namespace quav::app {

namespace {

std::string answer_text(App& app, std::string_view declaration) {
  if (declaration.find("@library:") != std::string_view::npos) {
    if (auto library = app.state<LibraryState>())
      if (auto refused = with_library(*library, [](const library::Library&) {})) return *refused;
  }
  if (declaration.find("@audio:") != std::string_view::npos) {
    if (auto audio = app.state<Audio>(); audio && !*audio->output.lock()) return kNoAudioOutput;
  }
  if (declaration.find("@market") != std::string_view::npos) {
    if (auto market = app.state<Marketplace>(); market && market->unavailable) return *market->unavailable;
  }
  return kNotAvailable;
}

}  // namespace

void handlers::unavailable(App& app, Request& request, const Command& command) {
  if (auto refused = declaration_error(app, request, command.declaration)) return request.fail(*refused);
  request.fail(answer_text(app, command.declaration));
}

}  // namespace quav::app
