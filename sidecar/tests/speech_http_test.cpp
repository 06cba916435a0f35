// Speech through the OpenAI speech interface (one POST per sentence),
// against a fake service on 127.0.0.1: the exact requests, the parts in
// order with their rate, file answers decoded, a stop, a refused key; and a
// chat whose reply is spoken while it streams.
#include "fake_http.hpp"
#include "harness.hpp"
#include "model_session.hpp"
#include "speech_host.hpp"

#include <gtest/gtest.h>

namespace {

using fake_http::Piece;
using fake_http::Response;
using harness::SidecarProcess;
using nlohmann::json;
using speech_host::Heard;
using speech_host::read_file;
using speech_host::samples;
using speech_host::speak;
using speech_host::speak_block;
using namespace std::chrono_literals;

using speech_host::kKey;

// Raw samples as OpenAI sends them, in pieces of odd sizes, so that a
// sample is cut in two on the way.
Response pcm_answer(const std::string& pcm) {
  // 3000 samples are 6000 bytes, sent as 18 pieces of 333 and one of 6. As 333 is odd, the first
  // cut falls between the two bytes of a sample, and a reader must carry the odd byte over to the
  // next piece.
  Response response;
  response.headers = {{"Content-Type", "audio/pcm"}};
  for (std::size_t at = 0; at < pcm.size(); at += 333) response.body.push_back(Piece{pcm.substr(at, 333), 2ms});
  return response;
}

Response file_answer(const std::string& type, std::string bytes) {
  Response response;
  // The length is taken here because the next statement moves the bytes away.
  response.headers = {{"Content-Type", type}, {"Content-Length", std::to_string(bytes.size())}};
  response.body = {Piece{std::move(bytes)}};
  return response;
}

TEST(SpeechOpenAi, EachSentenceIsOnePostAndItsSamplesArriveInOrderThenTheStop) {
  fake_http::Server service;
  const std::string first = samples(3000, 1);
  const std::string second = samples(2001, 2);
  // Answers are handed out in the order they are queued, so the first sentence gets `first`. The
  // differing seeds and lengths would show a swap or a loss.
  service.push(pcm_answer(first));
  service.push(pcm_answer(second));
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize());

  const Heard heard = speak(sidecar, "Hello there. How are you?",
                            speak_block("openai", service.url("/v1"), kKey,
                                        {{"voice", "alloy"}, {"model", "tts-1"}, {"instructions", "calm"}}));
  // speak may return early on a time-out, and at(1) below would then throw, so the answer is
  // checked first.
  ASSERT_TRUE(heard.answered(1));
  EXPECT_EQ(heard.answers.at(1)["result"], nullptr);

  const std::vector<fake_http::Received> sent = service.received();
  ASSERT_EQ(sent.size(), 2u);
  // The one text must be cut into these two, without the space between them.
  const char* inputs[] = {"Hello there.", "How are you?"};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].method, "POST");
    EXPECT_EQ(sent[i].path, "/v1/audio/speech");
    EXPECT_EQ(sent[i].header("authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(json::parse(sent[i].body), (json{{"model", "tts-1"},
                                              {"input", inputs[i]},
                                              {"voice", "alloy"},
                                              {"response_format", "pcm"},
                                              {"instructions", "calm"}}));
  }
  // Every sample in order, none lost at the odd cuts.
  EXPECT_EQ(heard.samples, first + second);
  // Starting from 0 asks for a first number of at least 1. The numbers need to rise but may leave
  // gaps.
  std::uint64_t previous = 0;
  for (const json& part : heard.parts) {
    EXPECT_EQ(part["rate"], 24000);
    EXPECT_GT(part["part"].get<std::uint64_t>(), previous);
    previous = part["part"].get<std::uint64_t>();
  }
  // The stop comes once, after the last part.
  EXPECT_EQ(heard.stops, 1);
  // speak stops reading once it has both the answer and a stop. The stop being the last line
  // therefore means that the answer came before it, as well as every part.
  EXPECT_EQ(heard.stop_line, heard.lines.size() - 1);
}

TEST(SpeechOpenAi, FileAnswersAreDecodedToSamplesAtTheirRate) {
  fake_http::Server service;
  service.push(file_answer("audio/mpeg", read_file(SIDECAR_TEST_DATA "/tone.mp3")));
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize());
  const Heard heard = speak(sidecar, "Hi.", speak_block("openai", service.url("/v1"), kKey));
  EXPECT_EQ(heard.error_of(1), "");
  ASSERT_FALSE(heard.parts.empty());
  for (const json& part : heard.parts) EXPECT_EQ(part["rate"], 24000);
  // Two bytes make a sample, so the size is halved: 11000 samples at 24000 a second are about 0.46
  // seconds.
  EXPECT_GT(heard.samples.size() / 2, 11000u) << "half a second of sound";

  // Both broken answers go to the side-car that has just spoken, so the second round also shows
  // that the first left it able to speak.
  service.push(file_answer("application/octet-stream", "not a sound at all, just text"));
  service.push(file_answer("audio/mpeg", "ID3 and then nothing"));
  for (int round = 0; round < 2; ++round) {
    // A new Heard for each round keeps the answers 10 and 11 apart. A stop left over from the
    // round before may be read into it, so just the answer is looked at.
    Heard broken;
    sidecar.send(harness::request(10 + round, "speak", {{"text", "Hi."}, {"speak", speak_block("openai", service.url("/v1"), kKey)}}));
    speech_host::listen(sidecar, broken, [&](const Heard& got) { return got.answered(10 + round); });
    // Unknown bytes without a file's signature are taken as raw samples;
    // a file that cannot be decoded is a failure, not silence.
    if (round == 0) EXPECT_EQ(broken.error_of(10), "");
    else EXPECT_EQ(broken.error_of(11), "语音服务返回的音频无法解码");
  }
}

TEST(SpeechOpenAi, RefusedKeyIsAuthAndTheKeyNeverShows) {
  fake_http::Server service;
  // The service repeats the key in its refusal, so the text of the error must not be passed on as
  // it came.
  service.push(Response::json(401, std::string(R"({"error":{"message":"Incorrect API key provided: )") + kKey + "\"}}"));
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize());
  const Heard heard = speak(sidecar, "Hello.", speak_block("openai", service.url("/v1"), kKey));
  EXPECT_EQ(heard.error_of(1), "auth");
  EXPECT_TRUE(heard.parts.empty());
  EXPECT_FALSE(heard.mentions(kKey));
  // heard.mentions covers what was read from the output; the log on stderr has to be searched on
  // its own.
  EXPECT_EQ(sidecar.stderr_text().find(kKey), std::string::npos);
}

TEST(SpeechOpenAi, StopCutsTheSpeechOffAtOnce) {
  fake_http::Server service;
  service.push(pcm_answer(samples(2400, 1)));
  // 24000 samples are 48000 bytes, or 145 pieces 2 ms apart, so the second sentence is still on
  // its way for some 290 ms, and the hold comes on top of that.
  Response slow = pcm_answer(samples(24000, 2));
  slow.hold = 5s;
  service.push(slow);
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize());
  sidecar.send(harness::request(1, "speak", {{"text", "One. Two."}, {"speak", speak_block("openai", service.url("/v1"), kKey)}}));
  Heard heard;
  // Waits for sound, so that the stop meets a speech that is really running.
  ASSERT_TRUE(speech_host::listen(sidecar, heard, [](const Heard& got) { return !got.parts.empty(); }));

  const auto asked = std::chrono::steady_clock::now();
  sidecar.send(harness::request(2, "speech_stop", json::object()));
  // Waited for by itself, since the time limit is on the notification that silences the host and
  // not on the two answers.
  ASSERT_TRUE(speech_host::listen(sidecar, heard, [](const Heard& got) { return got.stops > 0; }));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 200ms);
  // The two answers may come in either order. The stopped speech ends with the error "stopped",
  // while the stop request itself succeeds.
  ASSERT_TRUE(speech_host::listen(sidecar, heard, [](const Heard& got) { return got.answered(1) && got.answered(2); }));
  EXPECT_EQ(heard.error_of(1), "stopped");
  EXPECT_EQ(heard.answers.at(2)["result"], nullptr);

  const std::size_t parts = heard.parts.size();
  // A condition that never holds makes listen read for the full 300 ms, so late parts would be
  // counted.
  speech_host::listen(sidecar, heard, [](const Heard&) { return false; }, 300ms);
  EXPECT_EQ(heard.parts.size(), parts) << "no part of the stopped speech after the stop";
}

TEST(SpeechOpenAi, PartNumbersKeepRisingAcrossRestarts) {
  fake_http::Server service;
  std::uint64_t last_of_first = 0;
  // Each run starts a new process, so a counter that began again at 1 would fail in the second
  // run: its first part must be numbered above the last part of the first run.
  for (int run = 0; run < 2; ++run) {
    service.push(pcm_answer(samples(2400, run)));
    SidecarProcess sidecar;
    ASSERT_TRUE(sidecar.initialize());
    const Heard heard = speak(sidecar, "Again.", speak_block("openai", service.url("/v1"), kKey));
    ASSERT_FALSE(heard.parts.empty());
    if (run == 0) last_of_first = heard.parts.back()["part"];
    else EXPECT_GT(heard.parts.front()["part"].get<std::uint64_t>(), last_of_first);
  }
}

TEST(SpeechChat, TheReplyIsSpokenAsItStreams) {
  fake_http::Server model;
  // One piece of a streamed reply in the chat completions shape: `choices` is an array of one
  // object, whose `delta` holds the new text.
  auto chunk = [](const std::string& content) {
    return json{{"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}}.dump();
  };
  // The pieces do not end where the sentences do: "Hello" alone ends nothing, " there. How are"
  // ends the first sentence and begins the second, and the action arrives together with the end of
  // the second.
  model.push(Response::sse({chunk("Hello"), chunk(" there. How are"), chunk(" you?\n[[action:wave]]")}, 20ms));
  // A server apart from the model's, so that its received() holds speech requests and nothing of
  // the chat.
  fake_http::Server voice;
  voice.push(pcm_answer(samples(1200, 1)));
  voice.push(pcm_answer(samples(1200, 2)));
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(model_session::config_for(model.url())));

  // petActions offers "wave", the action the reply ends with. The speak block travels inside the
  // chat request, so there is no separate "speak" here.
  sidecar.send(harness::request(
      1, "chat",
      {{"text", "hi"},
       {"token", "turn-1"},
       {"history", json::array()},
       {"pet", {{"displayName", "Motu"}}},
       {"petActions", {{{"name", "wave"}, {"label", "Wave"}}}},
       {"speak", speak_block("openai", voice.url("/v1"), kKey)}}));
  Heard heard;
  ASSERT_TRUE(speech_host::listen(sidecar, heard, [](const Heard& got) { return got.answered(1) && got.stops > 0; }));
  // The action line is gone from the written answer too, along with the line break before it.
  EXPECT_EQ(heard.answers.at(1)["result"]["text"], "Hello there. How are you?");
  const std::vector<fake_http::Received> spoken = voice.received();
  ASSERT_EQ(spoken.size(), 2u) << "the action line is not read aloud";
  EXPECT_EQ(json::parse(spoken[0].body)["input"], "Hello there.");
  EXPECT_EQ(json::parse(spoken[1].body)["input"], "How are you?");
  EXPECT_EQ(heard.samples, samples(1200, 1) + samples(1200, 2));
}

// A reply that waits (for a tool, for the user) must not keep other speech
// waiting: a reminder in the pause is spoken in it, the reply goes on after.
TEST(SpeechChat, AReplyThatPausesLetsOtherSpeechThrough) {
  fake_http::Server model;
  auto chunk = [](const std::string& content) {
    return json{{"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}}.dump();
  };
  Response reply = Response::sse({chunk("Let me think. "), chunk("Done.")});
  reply.body[1].delay = 6s;  // the second piece comes after a long pause
  model.push(reply);
  fake_http::Server voice;
  // A handler instead of a queue: the reply and the reminder share this service, and each request
  // gets the same sound whichever comes first.
  voice.set_handler([](const fake_http::Received&) { return pcm_answer(samples(480, 1)); });
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(model_session::config_for(model.url())));

  sidecar.send(harness::request(1, "chat",
                                {{"text", "hi"},
                                 {"token", "turn-1"},
                                 {"pet", {{"displayName", "Motu"}}},
                                 {"speak", speak_block("openai", voice.url("/v1"), kKey)}}));
  Heard heard;
  // The condition looks at the fake, but listen tests it again just after a line has come in, so
  // it is the output following the request, such as its sound, that lets this return.
  ASSERT_TRUE(speech_host::listen(sidecar, heard, [&](const Heard&) { return voice.request_count() == 1; }));
  const auto asked = std::chrono::steady_clock::now();
  sidecar.send(harness::request(2, "speak", {{"text", "Time for tea."}, {"speak", speak_block("openai", voice.url("/v1"), kKey)}}));
  ASSERT_TRUE(speech_host::listen(sidecar, heard, [](const Heard& got) { return got.answered(2); }));
  EXPECT_EQ(heard.error_of(2), "");
  // The limit sits below the model's pause of 6 seconds: a reminder held back until the reply went
  // on would take longer than this.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5500ms) << "the reminder waited for the reply";
  // The third request is the reply's last sentence, due after the pause; the longer time-out
  // leaves room for it.
  ASSERT_TRUE(speech_host::listen(
      sidecar, heard, [&](const Heard& got) { return got.answered(1) && voice.request_count() == 3; }, 15s));

  // The order of the requests is the order of speaking, so the reminder has to stand between the
  // two sentences of the reply.
  std::vector<std::string> inputs;
  for (const fake_http::Received& sent : voice.received()) inputs.push_back(json::parse(sent.body)["input"]);
  EXPECT_EQ(inputs, (std::vector<std::string>{"Let me think.", "Time for tea.", "Done."}));
}

}  // namespace
