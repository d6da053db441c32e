#pragma once
// What every engine and metronome command shares: the audio state, and queuing one command with
// its outcome as the answer.
#include <memory>

#include "app/dispatch/dispatch.hpp"
#include "app/playback/audio.hpp"
#include "engine/command.hpp"

namespace quav::app {

inline std::shared_ptr<Audio> audio_state(App& app, Request& request) {
  return take_state<Audio>(app, request, "state");
}

inline void send_command(Audio& audio, Request& request, engine::EngineCommand command) {
  request.resolve_status(send_engine_command(audio, std::move(command)));
}

// A handler of one command without arguments.
template <engine::EngineCommand (*Make)()>
void send_plain(App& app, Request& request) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  send_command(*audio, request, Make());
}

}  // namespace quav::app
