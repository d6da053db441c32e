// The metronome commands: start with a fresh seed, change the running metronome, stop it.
#include "app/dispatch/dispatch.hpp"
#include "app/playback/commands.hpp"
#include "app/playback/engine_send.hpp"
#include "app/playback/records.hpp"

namespace quav::app {

using engine::EngineCommand;

// Draws a seed from engine::metronome_seed() for each start and sends it in one command with the
// settings; metronome_update sends settings alone.
void handlers::metronome_start(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(value, request, args.value("settings"));
  auto settings = read_metronome_settings(value);
  // A missing field, a wrong JSON type or an unknown sound name ends here, before a command is
  // sent.
  if (!settings) return request.fail(args.error("settings", settings.error()));
  send_command(*audio, request, EngineCommand::metronome_start(engine::metronome_seed(), *settings));
}

// Takes the whole settings record, not only what changed: seven fields are required, and an
// omitted ramp is read as none, an omitted startBar as 0.
void handlers::metronome_update(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(value, request, args.value("settings"));
  auto settings = read_metronome_settings(value);
  if (!settings) return request.fail(args.error("settings", settings.error()));
  send_command(*audio, request, EngineCommand::metronome_update(*settings));
}

void handlers::metronome_stop(App& app, Request& request, const Command&) {
  send_plain<&EngineCommand::metronome_stop>(app, request);
}

}  // namespace quav::app
