#pragma once
// The engine's only door to amp models: plain functions over a handle. None of them lets an
// exception escape.
#include <cstddef>
#include <cstdint>

namespace quav::amp_model {

struct AmpModel;

// Control thread. Checks and builds a model from its file text and readies it for blocks of up
// to max_block samples. On failure returns null and writes a NUL-terminated message into `error`
// (at most error_len - 1 bytes; nothing when error is null or error_len is 0). Loads are
// serialised by a process-wide mutex.
AmpModel* amp_model_load(const char* json, std::size_t json_len, std::int32_t max_block, char* error,
                         std::size_t error_len) noexcept;

// Render thread. Replaces `count` samples by the model's output, in pieces of max_block.
// Allocates nothing and takes no lock.
void amp_model_process(AmpModel* model, float* samples, std::int32_t count) noexcept;

// Render thread. Forgets the model's history, leaving it as it was just after the load.
// Allocates nothing and takes no lock.
void amp_model_clear(AmpModel* model) noexcept;

// The rate the model expects: the file's rate when above 0, else 48000.
double amp_model_sample_rate(const AmpModel* model) noexcept;

// 1 and the loudness written when the file gives one, else 0.
std::int32_t amp_model_loudness(const AmpModel* model, double* out) noexcept;

// Control thread; null is allowed.
void amp_model_free(AmpModel* model) noexcept;

}  // namespace quav::amp_model
