#include "app/audio.hpp"

namespace quav::app {

Status send_engine_command(Audio& audio, const AudioCommand& command) {
  auto g = audio.output.lock();  // a poisoned mark is ignored: pushing one record cannot half-change the queue
  if (!*g) return err(kNoAudioOutput);
  if (!(*g)->try_push(command)) return err(kEngineQueueFull);
  return {};
}

}  // namespace quav::app
