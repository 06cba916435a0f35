// The most the side-car keeps of what comes from outside (services, tool
// programs, pages), in one place. Each reader bounds what it holds by one
// of these where it keeps the bytes, and ends the request once the bound is
// passed ("tooBig", or a sentence that names the number), so that no
// answer, however long, grows the side-car without end.
#pragma once

#include <cstddef>

namespace sidecar::limits {

// An answer gathered whole before it is read (a model or voice list, a
// search, a speech service's message): far above what a service sends.
constexpr std::size_t kAnswerBytes = 16 * 1024 * 1024;

// What a stream may leave behind while it runs: one of its events, the
// text and calls a model's answer gathers, one message of a tool service
// and the messages that one tool answer carries. A stream may run long;
// what it keeps may not.
constexpr std::size_t kStreamBytes = 8 * 1024 * 1024;

// The body of a refused request: room for the service's own words.
constexpr std::size_t kErrorBytes = 64 * 1024;

// A web page the assistant reads.
constexpr std::size_t kPageBytes = 2 * 1024 * 1024;

// A sound file from a speech service, and the samples decoded from it: far
// more than any sentence, and a bound on what a hostile file can make us
// hold.
constexpr std::size_t kSoundFileBytes = 32 * 1024 * 1024;
constexpr std::size_t kDecodedSoundBytes = 64 * 1024 * 1024;

// What a WebSocket reads ahead of its caller, by count and by size. Past
// either the connection is not read until the caller takes a message, so a
// peer that sends faster than we listen waits on its socket.
constexpr std::size_t kReadAheadMessages = 16;
constexpr std::size_t kReadAheadBytes = 16 * 1024 * 1024;

// Levels of arrays and objects a value from outside may nest, the
// outermost counting as one. What is read may travel on to the host inside
// our own messages, whose lines the host reads to 127 levels: the limit
// leaves room for that wrapping.
constexpr std::size_t kNestingDepth = 64;

// The requests of its own that a tool server may put in one answer; each
// is answered with a request of ours.
constexpr std::size_t kServerRequests = 64;

}  // namespace sidecar::limits
