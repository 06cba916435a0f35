// Speech through the four services that stream over a WebSocket, each
// against a fake that plays the service by its own protocol: the exact
// messages, the parts in order with their rate, a stop, refused keys.
#include "fake_ws.hpp"
#include "harness.hpp"
#include "speech/bytes.hpp"
#include "speech_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using fake_ws::Message;
using fake_ws::Peer;
using harness::SidecarProcess;
using nlohmann::json;
using speech_host::Heard;
using speech_host::samples;
using speech_host::speak;
using speech_host::speak_block;
using namespace std::chrono_literals;

using speech_host::kKey;
// kText cut into its sentences. The two must be changed together, since the tests compare each
// message sent with the entry here.
const std::vector<std::string> kSentences = {"你好。", "今天天气很好！"};
const char* kText = "你好。今天天气很好！";

// Index 0 gives 1500 samples from seed 3 and index 1 gives 1501 from seed 4. They differ in length
// and content, so sound lost, repeated or swapped cannot pass the comparison.
std::string chunk_for(std::size_t index) { return samples(1500 + static_cast<int>(index), static_cast<int>(index) + 3); }

// What one script saw, for the test to check once the speech is over.
struct Seen {
  // The script adds messages while the speech runs at the fake, apart from the test that reads
  // them, so both go through the lock.
  std::mutex mutex;
  std::vector<json> messages;  // the client's JSON messages (or decoded frames), in order
  void add(json message) {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(message));
  }
  // A copy, so the caller can go through it after the lock is released.
  std::vector<json> all() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

// Text that is not JSON gives a discarded value instead of an exception inside the script.
json parsed(const Message& message) { return json::parse(message.data, nullptr, false); }

// Speaks `kText` through `provider` at the fake service, from a side-car of
// its own.
Heard speak_at(const fake_ws::Server& service, const std::string& provider, const std::string& path,
               const json& extra = json::object()) {
  // Local to the call, so each speech starts from a new process, and what was heard outlives it.
  SidecarProcess sidecar;
  EXPECT_TRUE(sidecar.initialize());
  return speak(sidecar, kText, speak_block(provider, service.url(path), kKey, extra));
}

// For a speech of exactly kText as request 1, answered by a script that sends chunk_for(0) and
// chunk_for(1). However the side-car divides the sound into parts, their samples joined must equal
// the two chunks.
void expect_spoken_in_order(const Heard& heard) {
  EXPECT_EQ(heard.error_of(1), "");
  EXPECT_EQ(heard.samples, chunk_for(0) + chunk_for(1));
  std::uint64_t previous = 0;
  for (const json& part : heard.parts) {
    EXPECT_EQ(part["rate"], 24000);
    EXPECT_GT(part["part"].get<std::uint64_t>(), previous);
    previous = part["part"].get<std::uint64_t>();
  }
  EXPECT_EQ(heard.stops, 1);
}

// --- Alibaba Cloud Bailian ----------------------------------------------------

json aliyun_event(const std::string& event, const std::string& task, json extra = json::object()) {
  json header = {{"task_id", task}, {"event", event}, {"attributes", json::object()}};
  // Lets a failure add its error_code and error_message to the header, where this service reports
  // them.
  header.update(extra);
  return {{"header", header}, {"payload", json::object()}};
}

// Plays the duplex task; sends `chunk_for(i)` for the i-th sentence.
fake_ws::Server::Script aliyun_script(Seen& seen) {
  // Holds `seen` by reference, so a test must declare its Seen before the server that runs the
  // script.
  return [&seen](Peer& peer) {
    auto run = peer.read();
    // read() gives nothing once no message can be had, and the script then ends quietly; the test
    // notices by the messages missing from `seen`.
    if (!run) return;
    seen.add(parsed(*run));
    // The client chooses the task id, and each event sent back must carry it.
    const std::string task = parsed(*run)["header"].value("task_id", "");
    peer.send_text(aliyun_event("task-started", task).dump());
    std::size_t index = 0;
    while (auto message = peer.read()) {
      const json command = parsed(*message);
      seen.add(command);
      const std::string action = command["header"].value("action", "");
      if (action == "continue-task") {
        // An event without sound goes ahead of each chunk, so the client has to pass over it and
        // take the frame that follows.
        json begin = aliyun_event("result-generated", task);
        begin["payload"] = {{"output", {{"type", "sentence-begin"}}}};
        peer.send_text(begin.dump());
        peer.send_binary(chunk_for(index++));
      } else if (action == "finish-task") {
        // Sent when the client says it has no more text; this is what lets the speech end as a
        // success.
        peer.send_text(aliyun_event("task-finished", task).dump());
        return;
      }
    }
  };
}

TEST(SpeechAliyun, DuplexTaskSendsEachSentenceAndTheSoundComesInBinaryFrames) {
  Seen seen;
  fake_ws::Server service(aliyun_script(seen));
  const Heard heard = speak_at(service, "aliyun", "/api-ws/v1/inference");
  expect_spoken_in_order(heard);

  // Both sentences go over one connection, not one each.
  ASSERT_EQ(service.upgrades().size(), 1u);
  EXPECT_EQ(service.upgrades()[0].target, "/api-ws/v1/inference");
  EXPECT_EQ(service.upgrades()[0].header("authorization"), std::string("Bearer ") + kKey);
  const std::vector<json> sent = seen.all();
  // One run-task, a continue-task for each of the two sentences, and one finish-task.
  ASSERT_EQ(sent.size(), 4u);
  const std::string task = sent[0]["header"]["task_id"];
  // The length of a UUID written out: 32 digits and 4 hyphens. The value differs from run to run,
  // so just its length and its repetition are checked.
  EXPECT_EQ(task.size(), 36u);
  EXPECT_EQ(sent[0]["header"], (json{{"action", "run-task"}, {"task_id", task}, {"streaming", "duplex"}}));
  // The speak block names no model, so the model here is the side-car's default. The text is
  // absent: `input` stays empty until the first continue-task.
  EXPECT_EQ(sent[0]["payload"], (json{{"task_group", "audio"},
                                      {"task", "tts"},
                                      {"function", "SpeechSynthesizer"},
                                      {"model", "cosyvoice-v3-flash"},
                                      {"parameters",
                                       {{"text_type", "PlainText"}, {"voice", "v-test"}, {"format", "pcm"},
                                        {"sample_rate", 24000}}},
                                      {"input", json::object()}}));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[1 + i]["header"]["action"], "continue-task");
    EXPECT_EQ(sent[1 + i]["header"]["task_id"], task);
    EXPECT_EQ(sent[1 + i]["payload"]["input"]["text"], kSentences[i]);
  }
  EXPECT_EQ(sent[3]["header"]["action"], "finish-task");
}

// Whether `flag` is set within `limit`.
bool set_within(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Polls every 5 ms, as the flag is set by the fake's script and there is nothing to wait on. The
  // flag is looked at before the clock, so one already set succeeds even with a limit of zero.
  while (!flag) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A stop cuts the speech off at once, whether the service sends its sound
// at the pace it is played or goes on sending faster than we read: neither
// service ever ends its stream by itself, so the speech ends only because
// the side-car let go of it, and the service sees its stream cut. The next
// speech starts at once after it, with nothing of the stopped one.
TEST(SpeechAliyun, StopCutsTheStreamOffAtOnce) {
  struct Case {
    std::string name;
    bool flood;  // after two parts of sound, events faster than they are read
  };
  const std::vector<Case> cases = {{"sound at its pace", false}, {"events without end", true}};
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    Seen seen;
    const fake_ws::Server::Script spoken = aliyun_script(seen);
    // Counts the connections to tell the two speeches apart: the first finds 0 and gets the
    // endless stream, the second finds 1 and gets the ordinary script.
    std::atomic<int> connections{0};
    // Set in the script when a send fails, which is how the service sees that the side-car has let
    // go.
    std::atomic<bool> cut{false};
    fake_ws::Server service([&](Peer& peer) {
      // The first speech is the long one; the next is spoken as usual.
      if (connections++ > 0) return spoken(peer);
      auto run = peer.read();
      if (!run) return;
      const std::string task = parsed(*run)["header"].value("task_id", "");
      peer.send_text(aliyun_event("task-started", task).dump());
      // Takes the sentence's continue-task, so that the sound starts after there is text to speak.
      peer.read();
      if (!entry.flood) {
        // Sound a tenth of a second at a time, until the side-car lets go.
        for (int i = 0; peer.send_binary(samples(2400, i % 100)); ++i)
          if (!peer.pause(50ms)) return;
        // Reached just when send_binary fails. Each chunk is 2400 samples, a tenth of a second at
        // 24000 Hz, and one goes out every 50 ms, so there is always more sound to come when the
        // stop arrives.
        cut = true;
        return;
      }
      // Two chunks, enough for the test to see its two parts and send the stop; from then on no
      // more sound follows, just events.
      for (int i = 0; i < 2; ++i) peer.send_binary(samples(2400, i));
      // Each event takes longer to read than to send: one is always waiting.
      json event = aliyun_event("result-generated", task);
      // The 64 KiB of padding makes each event costly to read and to parse. A reader that looked
      // for the stop just when no message was waiting would not get to it.
      event["payload"] = {{"output", {{"type", "sentence-synthesis"}}}, {"padding", std::string(64 * 1024, 'x')}};
      const std::string text = event.dump();
      while (peer.send_text(text)) {
      }
      cut = true;
    });
    // Declared after the service, so it is destroyed first and its connection does not outlast it
    // when a check above ends the test early.
    SidecarProcess sidecar;
    ASSERT_TRUE(sidecar.initialize());
    const json block = speak_block("aliyun", service.url("/x"), kKey);
    sidecar.send(harness::request(1, "speak", {{"text", "A long story."}, {"speak", block}}));
    Heard heard;
    // Waits until sound is flowing, so the stop meets the stream in the state this case is about.
    ASSERT_TRUE(speech_host::listen(sidecar, heard, [](const Heard& got) { return got.parts.size() >= 2; }));

    sidecar.send(harness::request(2, "speech_stop", json::object()));
    ASSERT_TRUE(speech_host::listen(sidecar, heard, [](const Heard& got) { return got.stops > 0; }));
    ASSERT_TRUE(speech_host::listen(sidecar, heard, [](const Heard& got) { return got.answered(1); }));
    EXPECT_EQ(heard.error_of(1), "stopped");
    // Sending fails some time after the other side has gone, as what is already buffered goes
    // first, so the flag is given time.
    EXPECT_TRUE(set_within(cut, 10s)) << "the service's stream was never let go";
    const std::size_t parts = heard.parts.size();
    // Reads on for 300 ms whatever comes, so that a late part would be counted.
    speech_host::listen(sidecar, heard, [](const Heard&) { return false; }, 300ms);
    EXPECT_EQ(heard.parts.size(), parts) << "no part of the stopped speech after the stop";

    // `heard` still holds the sound of the stopped speech, so the next one is compared from this
    // mark on.
    const std::size_t samples_before = heard.samples.size();
    sidecar.send(harness::request(3, "speak", {{"text", kText}, {"speak", block}}));
    // Returns at the answer without waiting for another stop, so the comparison below also needs
    // the answer to come after the last part.
    ASSERT_TRUE(speech_host::listen(sidecar, heard, [](const Heard& got) { return got.answered(3); }));
    EXPECT_EQ(heard.error_of(3), "");
    EXPECT_EQ(heard.samples.substr(samples_before), chunk_for(0) + chunk_for(1));
  }
}

// --- Volcengine -----------------------------------------------------------------

void put_u32(std::string& out, std::uint32_t value) {
  // Highest byte first, the reverse of the WAV helper in the text tests: 352 is 0x160 and becomes
  // 00 00 01 60.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift & 0xFF));
}

// Reads back what put_u32 writes. at() throws on a frame that is too short instead of reading past
// its end.
std::uint32_t get_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// A server frame: full response (9) or audio (11), always with its event
// and an id.
std::string volc_frame(int type, int event, const std::string& id, const std::string& payload) {
  // The second byte holds the type in its upper half and the mark for "an event follows" in its
  // lower: 0x94 for a full response, 0xB4 for audio. The third is 0x10 with a JSON payload and
  // 0x00 with raw samples.
  std::string bytes = {0x11, static_cast<char>(type << 4 | 0x4), static_cast<char>(type == 11 ? 0x00 : 0x10), 0};
  put_u32(bytes, static_cast<std::uint32_t>(event));
  put_u32(bytes, static_cast<std::uint32_t>(id.size()));
  bytes += id;
  // The id and the payload each follow their own size. A frame with the id "connect-1" and the
  // payload "{}" is 4 + 4 + 4 + 9 + 4 + 2 = 27 bytes.
  put_u32(bytes, static_cast<std::uint32_t>(payload.size()));
  bytes += payload;
  return bytes;
}

// A client frame as {header: [4 bytes], event, session, payload}.
json volc_read(const Message& message) {
  const std::string& bytes = message.data;
  json frame = {{"binary", message.binary}};
  // Kept as numbers, so that a test can compare all four bytes of the header at once.
  frame["header"] = {static_cast<unsigned char>(bytes.at(0)), static_cast<unsigned char>(bytes.at(1)),
                     static_cast<unsigned char>(bytes.at(2)), static_cast<unsigned char>(bytes.at(3))};
  const std::uint32_t event = get_u32(bytes, 4);
  frame["event"] = event;
  std::size_t at = 8;
  // Events 1 and 2 concern the connection and carry no session id, so their payload size stands at
  // 8. In the others the session comes first: with an id of 10 bytes the payload size stands at 8
  // + 4 + 10 = 22.
  if (event != 1 && event != 2) {
    const std::uint32_t size = get_u32(bytes, at);
    frame["session"] = bytes.substr(at + 4, size);
    at += 4 + size;
  }
  const std::uint32_t size = get_u32(bytes, at);
  // A payload that is not JSON becomes a discarded value, so it fails a comparison in the test and
  // not the script.
  frame["payload"] = json::parse(bytes.substr(at + 4, size), nullptr, false);
  return frame;
}

fake_ws::Server::Script volcengine_script(Seen& seen) {
  return [&seen](Peer& peer) {
    // Chosen by the client in event 100 and kept for the replies to the events after it.
    std::string session;
    std::size_t index = 0;
    while (auto message = peer.read()) {
      const json frame = volc_read(*message);
      seen.add(frame);
      // Each client event has its reply: 1 gets 50, 100 gets 150, 200 gets 350 and then the sound
      // in 352, 102 gets 152, and 2 gets 52, after which the script ends.
      switch (frame["event"].get<int>()) {
        case 1:
          peer.send_binary(volc_frame(9, 50, "connect-1", "{}"));
          break;
        case 100:
          session = frame["session"];
          peer.send_binary(volc_frame(9, 150, session, "{}"));
          break;
        case 200:
          peer.send_binary(volc_frame(9, 350, session, R"({"text":"..."})"));
          // Type 11, so the payload is the samples themselves and not JSON.
          peer.send_binary(volc_frame(11, 352, session, chunk_for(index++)));
          break;
        case 102:
          peer.send_binary(volc_frame(9, 152, session, R"({"status_code":20000000,"message":"ok"})"));
          break;
        case 2:
          peer.send_binary(volc_frame(9, 52, "connect-1", "{}"));
          return;
      }
    }
  };
}

TEST(SpeechVolcengine, BinaryProtocolOpensConnectionAndSessionAndSendsATaskPerSentence) {
  Seen seen;
  fake_ws::Server service(volcengine_script(seen));
  const Heard heard = speak_at(service, "volcengine", "/api/v3/tts/bidirection");
  expect_spoken_in_order(heard);

  ASSERT_EQ(service.upgrades().size(), 1u);
  // The key goes in x-api-key, and the app key stays empty because the block has no appId; the
  // next test covers the other way. The connect id is made up for each connection, so it just has
  // to be present.
  const fake_ws::Upgrade upgrade = service.upgrades()[0];
  EXPECT_EQ(upgrade.target, "/api/v3/tts/bidirection");
  EXPECT_EQ(upgrade.header("x-api-key"), kKey);
  EXPECT_EQ(upgrade.header("x-api-resource-id"), "seed-tts-2.0");
  EXPECT_FALSE(upgrade.header("x-api-connect-id").empty());
  EXPECT_EQ(upgrade.header("x-api-app-key"), "");

  const std::vector<json> sent = seen.all();
  std::vector<int> events;
  for (const json& frame : sent) events.push_back(frame["event"]);
  // Open the connection, open a session, send two tasks, then close the session and the
  // connection, in that order. The indexes used below depend on it.
  EXPECT_EQ(events, (std::vector<int>{1, 100, 200, 200, 102, 2}));
  for (const json& frame : sent) {
    EXPECT_TRUE(frame["binary"].get<bool>());
    // 0x14 is type 1 with the mark for an event, and 0x10 says that the payload is JSON, as in the
    // frames volc_frame builds.
    EXPECT_EQ(frame["header"], (json{0x11, 0x14, 0x10, 0x00}));
  }
  const json audio = {{"format", "pcm"}, {"sample_rate", 24000}};
  // Taken from the frame that opens the session. The tasks and the close of the session have to
  // repeat it.
  const std::string session = sent[1]["session"];
  EXPECT_EQ(sent[1]["payload"]["namespace"], "BidirectionalTTS");
  EXPECT_EQ(sent[1]["payload"]["event"], 100);
  // Compared whole, so it also shows that no model is sent when the block names none.
  EXPECT_EQ(sent[1]["payload"]["req_params"], (json{{"speaker", "v-test"}, {"audio_params", audio}}));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[2 + i]["session"], session);
    EXPECT_EQ(sent[2 + i]["payload"]["event"], 200);
    EXPECT_EQ(sent[2 + i]["payload"]["req_params"]["text"], kSentences[i]);
  }
  EXPECT_EQ(sent[4]["session"], session);
}

TEST(SpeechVolcengine, OldConsoleKeysGoWithTheAppIdAndTheResourceIdIsTheUsers) {
  Seen seen;
  fake_ws::Server service(volcengine_script(seen));
  const Heard heard = speak_at(
      service, "volcengine", "/tts",
      {{"appId", "4401"}, {"resourceId", "volc.service_type.10029"}, {"model", "seed-tts-1.1"}});
  EXPECT_EQ(heard.error_of(1), "");
  // An appId in the block changes the headers: the key moves to x-api-access-key beside the app
  // key, and x-api-key must be left out. The resource id given replaces the default one.
  const fake_ws::Upgrade upgrade = service.upgrades().at(0);
  EXPECT_EQ(upgrade.header("x-api-app-key"), "4401");
  EXPECT_EQ(upgrade.header("x-api-access-key"), kKey);
  EXPECT_EQ(upgrade.header("x-api-key"), "");
  EXPECT_EQ(upgrade.header("x-api-resource-id"), "volc.service_type.10029");
  // Message 1 is the one that opens the session, after the one that opens the connection.
  EXPECT_EQ(seen.all().at(1)["payload"]["req_params"]["model"], "seed-tts-1.1");
}

// --- MiniMax --------------------------------------------------------------------

json minimax_event(const std::string& event, json extra = json::object()) {
  // Starts from a success. `extra` replaces whole top-level fields, so a base_resp passed in takes
  // the place of this one.
  json message = {{"event", event}, {"session_id", "s-1"}, {"base_resp", {{"status_code", 0}, {"status_msg", "success"}}}};
  message.update(extra);
  return message;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  // Two digits a byte, the upper half first, so 0xEF becomes "ef". The loop variable is unsigned
  // because a negative char would index before the digits.
  for (unsigned char c : bytes) text += {digits[c >> 4], digits[c & 0xF]};
  return text;
}

TEST(SpeechMiniMax, TaskEventsCarryTheTextAndHexSound) {
  Seen seen;
  fake_ws::Server service([&seen](Peer& peer) {
    // This service speaks first: the greeting goes out before anything is read from the client.
    peer.send_text(minimax_event("connected_success").dump());
    std::size_t index = 0;
    while (auto message = peer.read()) {
      const json event = parsed(*message);
      seen.add(event);
      const std::string name = event.value("event", "");
      // One reply to each kind of event; the sound goes inside the JSON as hex, unlike the binary
      // frames of the two services above.
      if (name == "task_start") peer.send_text(minimax_event("task_started").dump());
      if (name == "task_continue")
        peer.send_text(minimax_event("task_continued", {{"data", {{"audio", hex(chunk_for(index++))}}},
                                                         {"is_final", false}})
                           .dump());
      if (name == "task_finish") {
        peer.send_text(minimax_event("task_finished").dump());
        return;
      }
    }
  });
  const Heard heard = speak_at(service, "minimax", "/ws/v1/t2a_v2_bidi");
  expect_spoken_in_order(heard);

  EXPECT_EQ(service.upgrades().at(0).target, "/ws/v1/t2a_v2_bidi");
  EXPECT_EQ(service.upgrades().at(0).header("authorization"), std::string("Bearer ") + kKey);
  const std::vector<json> sent = seen.all();
  // One start, one continue for each sentence, and one finish; the greeting is the service's own
  // and is not counted.
  ASSERT_EQ(sent.size(), 4u);
  // Compared whole, so a changed default (model, speed, volume, pitch) shows up here. The rate and
  // the single channel have to fit the 24000 that the parts are checked for.
  EXPECT_EQ(sent[0], (json{{"event", "task_start"},
                           {"model", "speech-2.8-turbo"},
                           {"voice_setting", {{"voice_id", "v-test"}, {"speed", 1}, {"vol", 1}, {"pitch", 0}}},
                           {"audio_setting", {{"sample_rate", 24000}, {"format", "pcm"}, {"channel", 1}}}}));
  EXPECT_EQ(sent[1], (json{{"event", "task_continue"}, {"text", kSentences[0]}}));
  EXPECT_EQ(sent[2], (json{{"event", "task_continue"}, {"text", kSentences[1]}}));
  EXPECT_EQ(sent[3], (json{{"event", "task_finish"}}));
}

// --- ElevenLabs -----------------------------------------------------------------

TEST(SpeechElevenLabs, StreamInputTakesTextAndGivesBase64Sound) {
  Seen seen;
  fake_ws::Server service([&seen](Peer& peer) {
    std::size_t index = 0;
    while (auto message = peer.read()) {
      const json sent = parsed(*message);
      seen.add(sent);
      // The protocol has no event names, so the text alone tells the messages apart: a single
      // space opens the stream and gets no sound, an empty text ends it, and anything else is a
      // sentence.
      const std::string text = sent.value("text", "");
      if (text == "") {
        // Without this last message the client would have no sign that the sound is complete.
        peer.send_text(json{{"isFinal", true}}.dump());
        return;
      }
      if (text != " ")
        peer.send_text(json{{"audio", sidecar::speech::base64_encode(chunk_for(index++))}, {"isFinal", nullptr}}.dump());
    }
  });
  // The space in the voice id is there to be escaped: it must appear as %20 in the address, where
  // this service takes its voice.
  const Heard heard = speak_at(service, "elevenlabs", "/v1", {{"voice", "JBFq nC"}});
  expect_spoken_in_order(heard);

  EXPECT_EQ(service.upgrades().at(0).target,
            "/v1/text-to-speech/JBFq%20nC/stream-input?model_id=eleven_flash_v2_5&output_format=pcm_24000");
  EXPECT_EQ(service.upgrades().at(0).header("xi-api-key"), kKey);
  // Each sentence goes out with a space after it and asks for a flush. The list is compared whole,
  // so it also shows that the key is sent in the header and not in a message.
  EXPECT_EQ(seen.all(), (std::vector<json>{{{"text", " "}},
                                           {{"text", kSentences[0] + " "}, {"flush", true}},
                                           {{"text", kSentences[1] + " "}, {"flush", true}},
                                           {{"text", ""}}}));
}

// --- refusals, every service --------------------------------------------------

TEST(SpeechWebSockets, RefusedKeysAreAuthWhereverTheServiceSaysSo) {
  struct Case {
    std::string provider;
    std::string word;
    fake_ws::Server::Script script;  // empty: the upgrade itself is refused with a 401
  };
  // Used in the refused upgrades and in aliyun's first failure below, so the key would show if the
  // service's words were passed on.
  const std::string with_key = std::string("Invalid API-key provided: ") + kKey;
  // The first four are refused before any stream exists. The others fail inside it, each in its
  // service's own form: a failed task, a status code, an error frame or a closed connection. Not
  // each refusal is about the key, so "busy" and "balance" must be told apart from "auth".
  const std::vector<Case> cases = {
      {"aliyun", "auth", {}},
      {"volcengine", "auth", {}},
      {"minimax", "auth", {}},
      {"elevenlabs", "auth", {}},
      {"aliyun", "auth",
       [&](Peer& peer) {
         // The failure must name the client's own task, so the id is read from run-task first.
         const std::string task = parsed(peer.read().value())["header"].value("task_id", "");
         peer.send_text(aliyun_event("task-failed", task, {{"error_code", "InvalidApiKey"}, {"error_message", with_key}}).dump());
       }},
      {"aliyun", "busy",
       [&](Peer& peer) {
         const std::string task = parsed(peer.read().value())["header"].value("task_id", "");
         peer.send_text(aliyun_event("task-failed", task, {{"error_code", "Throttling.RateQuota"}, {"error_message", "Requests rate limit exceeded"}}).dump());
       }},
      {"minimax", "balance",
       [&](Peer& peer) {
         peer.send_text(minimax_event("connected_success").dump());
         peer.read();
         // Here 1008 is a status code of the service and means the balance. In the elevenlabs case
         // below the same number is a WebSocket close code, and the word has to come from the
         // reason given with it.
         peer.send_text(json{{"event", "task_failed"}, {"base_resp", {{"status_code", 1008}, {"status_msg", "insufficient balance"}}}}.dump());
       }},
      {"volcengine", "auth",
       [&](Peer& peer) {
         peer.read();
         // 0xF0 is type 15 without the mark for an event, so the number after the header is the
         // error code and not an event, and no id comes before the payload.
         std::string error = {0x11, static_cast<char>(0xF0), 0x10, 0};
         const std::string payload = R"({"error":"requested grant not found, access denied"})";
         put_u32(error, 45000030);
         put_u32(error, static_cast<std::uint32_t>(payload.size()));
         peer.send_binary(error + payload);
       }},
      {"elevenlabs", "auth",
       [&](Peer& peer) {
         peer.read();
         // Gives the first sentence 200 ms to arrive; the connection is closed whether it did or
         // not.
         peer.read(200ms);
         peer.close(1008, "Invalid API key");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.word + (c.script ? " in the stream" : " at the upgrade"));
    // An empty script tests false. Such a case gets one that does nothing, as the upgrade is
    // refused before it would matter.
    fake_ws::Server service(c.script ? c.script : [](Peer&) {});
    if (!c.script) service.refuse(401, std::string(R"({"message":")") + with_key + "\"}");
    SidecarProcess sidecar;
    ASSERT_TRUE(sidecar.initialize());
    const Heard heard = speak(sidecar, "Hello.", speak_block(c.provider, service.url("/tts"), kKey));
    EXPECT_EQ(heard.error_of(1), c.word);
    EXPECT_TRUE(heard.parts.empty());
    // The lines read from the side-car and its log are searched separately, as the key could show
    // in either.
    EXPECT_FALSE(heard.mentions(kKey));
    EXPECT_EQ(sidecar.stderr_text().find(kKey), std::string::npos);
  }
}


// A message nested 200 000 levels deep, wherever each service's reader
// looks first, fails the speech with the word for an unreadable answer;
// the side-car speaks on.
TEST(SpeechWebSockets, ADeepMessageFailsTheSpeechAndTheSidecarLives) {
  // The brackets match, so this is well-formed JSON of 400000 bytes, and its depth is the one
  // thing wrong with it. Reading it with one call per level could use up the stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  struct Case {
    std::string provider;
    fake_ws::Server::Script script;
  };
  // Each script first goes as far as its service's protocol needs, then puts the nested value in a
  // field of a message the client is waiting for. The read of one second after it keeps the
  // connection open, so the speech fails by the message and not by a closed stream.
  const std::vector<Case> cases = {
      {"aliyun",
       [&](Peer& peer) {
         peer.read();
         peer.send_text(R"({"header":{"event":"task-started"},"payload":)" + deep + "}");
         peer.read(1s);
       }},
      {"minimax",
       [&](Peer& peer) {
         peer.send_text(R"({"event":"connected_success","base_resp":)" + deep + "}");
         peer.read(1s);
       }},
      {"volcengine",
       [&](Peer& peer) {
         peer.read();
         // The same error frame as in the refusals above: a code in place of the event, then the
         // sized payload.
         std::string error = {0x11, static_cast<char>(0xF0), 0x10, 0};
         const std::string payload = R"({"status_code":)" + deep + "}";
         put_u32(error, 45000000);
         put_u32(error, static_cast<std::uint32_t>(payload.size()));
         peer.send_binary(error + payload);
         peer.read(1s);
       }},
      {"elevenlabs",
       [&](Peer& peer) {
         peer.read();
         peer.send_text(R"({"isFinal":)" + deep + "}");
         peer.read(1s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    fake_ws::Server service(c.script);
    SidecarProcess sidecar;
    ASSERT_TRUE(sidecar.initialize());
    const Heard heard = speak(sidecar, "Hello.", speak_block(c.provider, service.url("/tts"), kKey));
    // "model" is the word for an answer that cannot be read, the same for all four services.
    EXPECT_EQ(heard.error_of(1), "model");
    EXPECT_TRUE(heard.parts.empty());
    // Asked of the same process that met the message. Had it crashed, there would be no answer,
    // and a null json does not equal "pong".
    EXPECT_EQ(sidecar.call(2, "ping").value_or(json())["result"], "pong");
  }
}

}  // namespace
