#include "speech/audio_decode.hpp"

#include "core/limits.hpp"
#include "core/text.hpp"

#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace sidecar::speech {

namespace {

constexpr sf_count_t kBlockFrames = 4096;

struct Reader {
  std::string_view data;
  sf_count_t at = 0;
};

sf_count_t length_of(void* user) { return static_cast<sf_count_t>(static_cast<Reader*>(user)->data.size()); }

sf_count_t seek_to(sf_count_t offset, int whence, void* user) {
  auto& reader = *static_cast<Reader*>(user);
  const auto size = static_cast<sf_count_t>(reader.data.size());
  sf_count_t to = offset;
  if (whence == SEEK_CUR) to += reader.at;
  else if (whence == SEEK_END) to += size;
  reader.at = std::clamp<sf_count_t>(to, 0, size);
  return reader.at;
}

sf_count_t read_into(void* buffer, sf_count_t count, void* user) {
  auto& reader = *static_cast<Reader*>(user);
  const sf_count_t left = static_cast<sf_count_t>(reader.data.size()) - reader.at;
  const sf_count_t taken = std::clamp<sf_count_t>(count, 0, left);
  std::memcpy(buffer, reader.data.data() + reader.at, static_cast<std::size_t>(taken));
  reader.at += taken;
  return taken;
}

sf_count_t refuse_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t tell_at(void* user) { return static_cast<Reader*>(user)->at; }

// libsndfile with its codecs is loaded for the first file to decode, not
// at start-up: the side-car starts often (each restart, each one-shot run)
// and few answers are files.
struct Sndfile {
  decltype(&sf_open_virtual) open = nullptr;
  decltype(&sf_readf_short) read = nullptr;
  decltype(&sf_close) close = nullptr;
};

const Sndfile* sndfile() {
  static const Sndfile loaded = [] {
    Sndfile library;
    void* handle = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return library;
    library.open = reinterpret_cast<decltype(&sf_open_virtual)>(dlsym(handle, "sf_open_virtual"));
    library.read = reinterpret_cast<decltype(&sf_readf_short)>(dlsym(handle, "sf_readf_short"));
    library.close = reinterpret_cast<decltype(&sf_close)>(dlsym(handle, "sf_close"));
    return library;
  }();
  return loaded.open && loaded.read && loaded.close ? &loaded : nullptr;
}

struct FileCloser {
  void operator()(SNDFILE* file) const { sndfile()->close(file); }
};

// What speech services answer with; libsndfile reads more, but nothing else
// from the network needs to reach its parsers.
bool accepted(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<Pcm> decode_audio(std::string_view file, std::string& error) {
  const Sndfile* library = sndfile();
  if (!library) {
    error = "libsndfile cannot be loaded";
    return std::nullopt;
  }
  Reader reader{file};
  SF_VIRTUAL_IO io = {length_of, seek_to, read_into, refuse_write, tell_at};
  SF_INFO info{};
  std::unique_ptr<SNDFILE, FileCloser> sound(library->open(&io, SFM_READ, &info, &reader));
  if (!sound || !accepted(info.format)) {
    error = "the audio is in no format we read";
    return std::nullopt;
  }
  if (info.channels < 1 || info.channels > 16 || info.samplerate < 4000 || info.samplerate > 384000) {
    error = "the audio has no usable sound";
    return std::nullopt;
  }
  Pcm pcm;
  pcm.rate = info.samplerate;
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<short> block(static_cast<std::size_t>(kBlockFrames) * channels);
  for (;;) {
    const sf_count_t frames = library->read(sound.get(), block.data(), kBlockFrames);
    if (frames <= 0) break;
    for (sf_count_t frame = 0; frame < frames; ++frame) {
      // The channels of a frame mixed into one, at their mean.
      long sum = 0;
      for (std::size_t channel = 0; channel < channels; ++channel)
        sum += block[static_cast<std::size_t>(frame) * channels + channel];
      const auto sample = static_cast<std::uint16_t>(static_cast<short>(sum / static_cast<long>(channels)));
      pcm.samples.push_back(static_cast<char>(sample & 0xFF));
      pcm.samples.push_back(static_cast<char>(sample >> 8));
    }
    if (pcm.samples.size() > limits::kDecodedSoundBytes) {
      error = "the audio is too long";
      return std::nullopt;
    }
  }
  if (pcm.samples.empty()) {
    error = "the audio holds no sound";
    return std::nullopt;
  }
  return pcm;
}

bool is_audio_file(std::string_view content_type, std::string_view first_bytes) {
  std::string type = ascii_lower(content_type.substr(0, content_type.find(';')));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (type == "audio/pcm" || type == "audio/raw") return false;
  if (type.rfind("audio/", 0) == 0) return true;
  auto starts = [&](std::string_view signature) { return first_bytes.substr(0, signature.size()) == signature; };
  return starts("RIFF") || starts("ID3") || starts("fLaC") || starts("OggS") || starts("\x1A\x45\xDF\xA3") ||
         (first_bytes.size() >= 8 && first_bytes.substr(4, 4) == "ftyp");
}

int rate_of_raw(std::string_view content_type, int fallback) {
  const std::string type = ascii_lower(content_type);
  const std::size_t at = type.find("rate=");
  if (at == std::string::npos) return fallback;
  int rate = 0;
  for (std::size_t i = at + 5; i < type.size() && std::isdigit(static_cast<unsigned char>(type[i])); ++i) {
    rate = rate * 10 + (type[i] - '0');
    if (rate > 384000) return fallback;
  }
  return rate >= 8000 ? rate : fallback;
}

}  // namespace sidecar::speech
