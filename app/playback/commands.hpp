/*
 * Declares the playback handlers and binds each to its command name in one constexpr table. A row
 * gives the name, where the command runs, the handler, and a string listing the state and
 * arguments it takes. The engine handlers decode their arguments, queue one engine command and
 * answer with the outcome, except engine_now_ms, which only reads the clock. The audio-output
 * handlers talk to the output itself and answer with its status.
 */
#pragma once
// The playback commands (engine, metronome, audio output): their handlers and the table the
// dispatcher joins.
#include "app/dispatch/dispatch.hpp"

namespace quav::app {

namespace handlers {
// engine
void engine_play(App&, Request&, const Command&);
// The request is read as atTick, beats, beatMs, leadMs, but the command's factory takes beats
// before the tick.
void engine_play_with_count_in(App&, Request&, const Command&);
void engine_pause(App&, Request&, const Command&);
void engine_stop(App&, Request&, const Command&);
void engine_seek(App&, Request&, const Command&);
void engine_set_speed(App&, Request&, const Command&);
void engine_set_loop(App&, Request&, const Command&);
void engine_clear_loop(App&, Request&, const Command&);
void engine_set_click(App&, Request&, const Command&);
void engine_set_click_subdivision(App&, Request&, const Command&);
// Folds the list into a 64-bit mask: channels 0 and 2 give 5. Numbers from 64 up are skipped,
// duplicates change nothing, and an empty list gives mask 0.
void engine_set_audible_channels(App&, Request&, const Command&);
void engine_set_channel_gain(App&, Request&, const Command&);
void engine_set_volume(App&, Request&, const Command&);
void engine_set_click_gain(App&, Request&, const Command&);
void engine_set_drone(App&, Request&, const Command&);
// Without a target the notes use program 27; a target that is not on the sampler is refused above
// 127.
void engine_audition(App&, Request&, const Command&);
void engine_audition_stop(App&, Request&, const Command&);
// Wall-clock Unix time in milliseconds as a double: 2 s and 500000000 ns answer 2500. A clock
// before 1970 answers 0.
void engine_now_ms(App&, Request&, const Command&);
// Runs as a task: builds the piece off the main thread; only the newest generation is queued.
void engine_load(App&, Request&, const Command&);
// metronome
void metronome_start(App&, Request&, const Command&);
void metronome_update(App&, Request&, const Command&);
void metronome_stop(App&, Request&, const Command&);
// audio output
void audio_output(App&, Request&, const Command&);
// Answers with the new output status and emits the same JSON as the "audio-output" event, as
// audio_choose_latency does.
void audio_choose_device(App&, Request&, const Command&);
void audio_choose_latency(App&, Request&, const Command&);
}  // namespace handlers

// The strings repeat names and types the handlers read, so a renamed argument must change in both
// places; @audio:state pairs with take_state<Audio> asking for "state". engine_load is the only
// Exec::Task row, which keeps the building of a piece off the main thread.
inline constexpr Command kPlaybackCommands[] = {
    {"engine_play", Exec::Main, handlers::engine_play, "@audio:state"},
    {"engine_play_with_count_in", Exec::Main, handlers::engine_play_with_count_in,
     "@audio:state atTick:u64 beats:u32 beatMs:f64 leadMs:f64"},
    {"engine_pause", Exec::Main, handlers::engine_pause, "@audio:state"},
    {"engine_stop", Exec::Main, handlers::engine_stop, "@audio:state toTick:u64"},
    {"engine_seek", Exec::Main, handlers::engine_seek, "@audio:state tick:u64"},
    {"engine_set_speed", Exec::Main, handlers::engine_set_speed, "@audio:state scale:f64"},
    {"engine_set_loop", Exec::Main, handlers::engine_set_loop, "@audio:state startTick:u64 endTick:u64"},
    {"engine_clear_loop", Exec::Main, handlers::engine_clear_loop, "@audio:state"},
    {"engine_set_click", Exec::Main, handlers::engine_set_click, "@audio:state on:b"},
    {"engine_set_click_subdivision", Exec::Main, handlers::engine_set_click_subdivision,
     "@audio:state subdivision:e=none|eighth|triplet"},
    {"engine_set_audible_channels", Exec::Main, handlers::engine_set_audible_channels, "@audio:state channels:[u8]"},
    {"engine_set_channel_gain", Exec::Main, handlers::engine_set_channel_gain, "@audio:state channel:u8 gain:f32"},
    {"engine_set_volume", Exec::Main, handlers::engine_set_volume, "@audio:state volume:f32"},
    {"engine_set_click_gain", Exec::Main, handlers::engine_set_click_gain, "@audio:state gain:f32"},
    {"engine_set_drone", Exec::Main, handlers::engine_set_drone, "@audio:state drone:r?"},
    {"engine_audition", Exec::Main, handlers::engine_audition, "@audio:state notes:[r] target:r?"},
    {"engine_audition_stop", Exec::Main, handlers::engine_audition_stop, "@audio:state"},
    {"engine_now_ms", Exec::Main, handlers::engine_now_ms, ""},
    {"engine_load", Exec::Task, handlers::engine_load, "@audio:state @loads:loads piece:r generation:u64"},
    {"metronome_start", Exec::Main, handlers::metronome_start, "@audio:state settings:r"},
    {"metronome_update", Exec::Main, handlers::metronome_update, "@audio:state settings:r"},
    {"metronome_stop", Exec::Main, handlers::metronome_stop, "@audio:state"},
    {"audio_output", Exec::Main, handlers::audio_output, "@audio:state"},
    {"audio_choose_device", Exec::Main, handlers::audio_choose_device, "@audio:state device:r?"},
    {"audio_choose_latency", Exec::Main, handlers::audio_choose_latency, "@audio:state bufferFrames:u32"},
};

}  // namespace quav::app
