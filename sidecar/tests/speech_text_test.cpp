// What the pet says of a streamed reply, and how sound in files becomes
// samples.
#include "speech/audio_decode.hpp"
#include "speech/sentences.hpp"
#include "speech_host.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace sidecar::speech;
using speech_host::read_file;

// Runs a reply through both steps: the splitter finds the sentences, then spoken() turns each into
// what is said. A sentence with nothing to say comes back empty and is dropped. finish() gives up
// the last one, which may lack an end mark, as in "Done."
std::vector<std::string> spoken_sentences(const std::vector<std::string>& pieces) {
  SentenceSplitter splitter;
  std::vector<std::string> said;
  auto keep = [&](std::vector<std::string> sentences) {
    for (const std::string& sentence : sentences)
      if (std::string text = spoken(sentence); !text.empty()) said.push_back(text);
  };
  for (const std::string& piece : pieces) keep(splitter.feed(piece));
  keep(splitter.finish());
  return said;
}

TEST(SpeechSentences, StreamedReplyBecomesSpokenSentences) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> said;
  };
  // Several cuts fall where the end cannot be judged yet. After "e is 2." the next piece begins
  // with "71", so the stop belongs to a number; in "走吧。”" the closing quotation mark still belongs
  // to the sentence before it.
  const std::vector<Case> cases = {
      {{"Hello there. How", " are you?"}, {"Hello there.", "How are you?"}},
      {{"你好！今天", "过得怎么样？", "我很好。"}, {"你好！", "今天过得怎么样？", "我很好。"}},
      // A full stop only ends a sentence before white space, and not after a number.
      {{"Pi is 3", ".14 and e is 2.", "71. That is all."}, {"Pi is 3.14 and e is 2.71.", "That is all."}},
      {{"Hi.", " There."}, {"Hi.", "There."}},
      {{"他说：“走吧。”然后走了。"}, {"他说：“走吧。”", "然后走了。"}},
      // Code is shown, not read; a fence may arrive in pieces.
      {{"Run this:\n`", "``sh\nrm -rf build\n", "```\nDone."}, {"Run this:", "Done."}},
      {{"## Plan\n1. **Buy** milk\n- see [the shop](https://shop.example/a) now\n> quoted"},
       {"Plan", "Buy milk", "see the shop now", "quoted"}},
      // Nothing to say in punctuation, emoji-free marks or a bare address.
      {{"……\n", "https://example.com/x\n", "OK"}, {"OK"}},
  };
  // The first piece labels a failure, so each case needs at least one.
  for (const Case& c : cases) EXPECT_EQ(spoken_sentences(c.pieces), c.said) << c.pieces[0];
}

TEST(SpeechSentences, LongSentenceIsCutAtAPauseAndRewindForgetsTheUnfinished) {
  std::string clause(60, 'a');
  SentenceSplitter splitter;
  // Three clauses of 60 letters and two separators make 184 characters without an end mark, and
  // feed must give something back before finish() is called.
  std::vector<std::string> first = splitter.feed(clause + ", " + clause + ", " + clause);
  ASSERT_FALSE(first.empty()) << "a sentence of 180 letters must not wait for its end";
  // The cut comes after the space that follows a comma, so no word is split.
  EXPECT_EQ(first[0].back(), ' ');

  SentenceSplitter restarted;
  EXPECT_TRUE(restarted.feed("Half a sen").empty());
  restarted.drop_unfinished();
  // The space after the stop is needed: it lets feed see the end of the sentence at once, without
  // finish(). The result has no trace of "Half a sen".
  EXPECT_EQ(restarted.feed("Whole. "), std::vector<std::string>{"Whole."});
}

std::int16_t sample_at(const std::string& pcm, std::size_t index) {
  // Low byte first: A0 0F gives 0x0FA0, or 4000. The casts to unsigned char keep a byte of 0x80 or
  // more from spreading its sign over the other, and the shift binds tighter than the "|".
  return static_cast<std::int16_t>(static_cast<unsigned char>(pcm[2 * index]) |
                                   static_cast<unsigned char>(pcm[2 * index + 1]) << 8);
}

void put(std::string& out, std::uint32_t value, int bytes) {
  // Writes the lowest byte first, as WAV wants: 16000 is 0x3E80, so in four bytes it becomes 80 3E
  // 00 00.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// A 16-bit WAV file with `frames` frames of the given channel values.
std::string wav_file(int rate, const std::vector<std::int16_t>& channel_values, int frames) {
  const auto channels = static_cast<std::uint32_t>(channel_values.size());
  // Two bytes per sample: 1600 frames of two channels are 6400 bytes.
  const std::uint32_t data_size = static_cast<std::uint32_t>(frames) * channels * 2;
  std::string file = "RIFF";
  // The size in a RIFF header counts what follows it: 36 more header bytes and the data, so 6436
  // for 6400 bytes of sound.
  put(file, 36 + data_size, 4);
  file += "WAVEfmt ";
  put(file, 16, 4);
  put(file, 1, 2);  // integer samples
  put(file, channels, 2);
  put(file, static_cast<std::uint32_t>(rate), 4);
  // Bytes per second, 64000 for 16000 Hz stereo; the next field is the bytes of one frame, 4
  // there. Both must agree with the rate, channels and sample width.
  put(file, static_cast<std::uint32_t>(rate) * channels * 2, 4);
  put(file, channels * 2, 2);
  put(file, 16, 2);
  file += "data";
  put(file, data_size, 4);
  for (int frame = 0; frame < frames; ++frame)
    for (std::int16_t value : channel_values) put(file, static_cast<std::uint16_t>(value), 2);
  return file;
}

TEST(SpeechAudio, FilesBecomeMonoSamplesAtTheirOwnRate) {
  std::string why;
  const std::optional<Pcm> tone = decode_audio(read_file(SIDECAR_TEST_DATA "/tone.mp3"), why);
  ASSERT_TRUE(tone) << why;
  EXPECT_EQ(tone->rate, 24000);
  // Half a second of a 440 Hz tone, give or take the coder's padding.
  const std::size_t samples = tone->samples.size() / 2;
  EXPECT_GT(samples, 11000u);
  EXPECT_LT(samples, 14500u);
  int loudest = 0;
  // Widened to int before abs, so that -32768 has a positive counterpart.
  for (std::size_t i = 0; i < samples; ++i) loudest = std::max(loudest, std::abs(int(sample_at(tone->samples, i))));
  // An eighth of full scale is 4096; the lower limit leaves room for what a lossy coder changes.
  EXPECT_GT(loudest, 3000) << "the tone (at an eighth of full scale) must survive decoding";

  const std::optional<Pcm> stereo = decode_audio(wav_file(16000, {4000, 4000}, 1600), why);
  ASSERT_TRUE(stereo) << why;
  EXPECT_EQ(stereo->rate, 16000);
  // The file holds 6400 bytes of sound, and half of that must come out: one channel, with as many
  // frames as before.
  ASSERT_EQ(stereo->samples.size(), 1600u * 2);
  // Taken from the middle, away from the edges, with one per cent of leeway.
  EXPECT_NEAR(sample_at(stereo->samples, 800), 4000, 40) << "equal channels mix down to the same value";

  // Bytes of no known format and no bytes at all both give an empty result, not an empty sound.
  EXPECT_FALSE(decode_audio(std::string(4000, '\x11'), why));
  EXPECT_FALSE(decode_audio("", why));
}

TEST(SpeechAudio, TheAnswersTypeOrSignatureTellsFilesFromRawSamples) {
  struct Case {
    std::string type;
    std::string first;
    bool file;
  };
  // A type that names its sound decides by itself, even with no bytes to look at. A general or
  // missing type leaves it to the signature. Four bytes of 0xFF begin with the set bits of an MPEG
  // frame sync, yet they are also two samples of -1, and must count as raw.
  const std::vector<Case> cases = {
      {"audio/pcm", "RIFF....", false},  // the type wins over bytes that look like a file
      {"audio/mpeg", "\xFF\xFB", true},
      {"audio/wav; charset=binary", "", true},
      {"application/octet-stream", std::string("\xFF\xFF\xFF\xFF", 4), false},  // silence, not a frame
      {"application/octet-stream", "ID3\x04", true},
      {"", "RIFF\x10\0\0\0WAVE", true},
      {"", "OggS", true},
      {"", std::string("\0\0\0\x18" "ftypM4A ", 12), true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_audio_file(c.type, c.first), c.file) << c.type << " " << c.first;
  // A rate in the type wins over the fallback given as the second argument. The last case has a
  // rate of 9, which is not believed, so the fallback is used.
  EXPECT_EQ(rate_of_raw("audio/pcm;rate=16000", 24000), 16000);
  EXPECT_EQ(rate_of_raw("audio/pcm", 24000), 24000);
  EXPECT_EQ(rate_of_raw("audio/pcm; rate=9", 24000), 24000);
}

}  // namespace
