// Text recognition of recorded images, so that they can be found by the
// text they show. One thread, "clip-ocr", takes jobs from a queue of at most
// eight; a burst of copied images never blocks the watcher, and a job that
// finds the queue full is dropped (the image is queued again when it is
// copied again).
#pragma once

#include "core/app_runtime.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovel {

inline constexpr std::size_t kOcrQueueLimit = 8;
inline constexpr std::size_t kOcrTextLimit = 16384;

// Offers a job without waiting; false when it was dropped. Starts the worker
// with the first job.
bool clip_ocr_enqueue(App& app, const std::filesystem::path& database, std::string png, std::int64_t id);

// Drops the waiting jobs, cuts short the recognition under way, ends the
// worker and waits for it; at quit, after the watcher that offers jobs has
// ended.
void clip_ocr_stop();

// The trimmed text cut to at most kOcrTextLimit bytes at a character
// boundary.
std::string clip_ocr_cut(std::string_view text);

}  // namespace tovel
