// Turns compressed or wrapped audio (MP3, WAV, FLAC, Ogg Vorbis and Opus)
// into the raw samples the pet window plays, through libsndfile (which
// decodes MP3 with libmpg123).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sidecar::speech {

// Signed 16-bit little-endian samples, one channel, at `rate` Hz.
struct Pcm {
  std::string samples;
  int rate = 0;
};

// Decodes one whole audio file. Several channels are mixed down to one; the
// file's own rate is kept. Nothing, with a short reason, when the bytes are
// not audio of a format we accept.
std::optional<Pcm> decode_audio(std::string_view file, std::string& error);

// Whether an answer is a file to decode rather than raw samples: by its
// Content-Type, and by the signature of its first bytes when the type is a
// generic one (or missing).
bool is_audio_file(std::string_view content_type, std::string_view first_bytes);

// The rate of raw samples that a Content-Type such as "audio/L16; rate=16000"
// states, or `fallback`.
int rate_of_raw(std::string_view content_type, int fallback);

}  // namespace sidecar::speech
