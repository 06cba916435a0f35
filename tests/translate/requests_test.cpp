#include "translate/requests.hpp"

#include "brain/fake_model_service.hpp"
#include "clipboard/lock.hpp"
#include "platform/window_focus.hpp"
#include "translate/history.hpp"
#include "translate_fixture.hpp"

#include <future>
#include <thread>

namespace tovel::translate_test {
namespace {

using brain_test::FakeModelService;
using brain_test::streamed_reply;

using namespace std::chrono_literals;

// The JSON body of a model request as the fake service kept it.
json body_of(const std::string& request) { return json::parse(request.substr(request.find("\r\n\r\n") + 4)); }

class TranslationRequests : public TranslateApp {
 protected:
  void start(FakeModelService& service) {
    start_brain(service.url());
    {
      std::lock_guard hold(companion_->settings_mutex);
      companion_->settings.translation = true;
      companion_->settings.translationTarget = "fr";
    }
    headless::clear_events();
  }
  std::vector<std::string> motions() {
    std::vector<std::string> kinds;
    for (const json& motion : events_named("pet", "companion-motion")) kinds.push_back(motion["kind"]);
    return kinds;
  }
  std::vector<TranslationRecord> stored() {
    std::vector<TranslationRecord> list;
    EXPECT_EQ(translations_list(brain_dir(), list), std::nullopt);
    return list;
  }
  headless::FakeClip clipboard_text(const std::string& text) {
    headless::FakeClip clip;
    clip.text = text;
    return clip;
  }
};

TEST_F(TranslationRequests, ATranslationStreamsIsStoredAndThePetThinksThenRests) {
  FakeModelService service([](const std::string&) { return streamed_reply({"Bon", "jour"}); });
  start(service);
  headless::Reply reply = call("translate_selection", {{"text", "Hello"}, {"token", "tr-1"}, {"at", 5}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, (json{{"text", "Bonjour"}, {"into", "fr"}}));

  const std::vector<TranslationRecord> list = stored();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source, "Hello");
  EXPECT_EQ(list[0].result, "Bonjour");
  EXPECT_EQ(list[0].into, "fr");
  EXPECT_EQ(motions(), (std::vector<std::string>{"thinking", "idle"}));

  // The user's target reached the model, and the stream came with the token.
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_NE(body_of(service.requests()[0]).dump().find("French"), std::string::npos);
  bool streamed = false;
  for (const json& event : events_named("*", "brain-event"))
    streamed |= event["method"] == "chat.delta" && event["params"]["token"] == "tr-1";
  EXPECT_TRUE(streamed);
}

TEST_F(TranslationRequests, OtherActionsAnswerButAreNotStored) {
  FakeModelService service([](const std::string&) { return streamed_reply({"It greets you."}); });
  start(service);
  headless::Reply reply =
      call("translate_selection", {{"text", "Hello"}, {"token", "tr-2"}, {"action", "explain"}, {"tone", "casual"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["text"], "It greets you.");
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(motions(), (std::vector<std::string>{"thinking", "idle"}));
  const std::string sent = body_of(service.requests().at(0)).dump();
  EXPECT_NE(sent.find("Explain"), std::string::npos);
  EXPECT_NE(sent.find("casual"), std::string::npos);
}

TEST_F(TranslationRequests, ACancelledRequestIsStoppedAndThePetRests) {
  FakeModelService service([](const std::string&) { return streamed_reply({"Bon"}, true); });
  start(service);
  auto running = std::async(std::launch::async, [this] {
    return call("translate_selection", {{"text", "Hello"}, {"token", "tr-3"}});
  });
  for (int i = 0; i < 400 && service.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(call("cancel_chat", {{"token", "tr-3"}}).ok);
  headless::Reply reply = running.get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "stopped");
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(motions(), (std::vector<std::string>{"thinking", "idle"}));
}

TEST_F(TranslationRequests, WithTranslationOffNothingIsAskedOrShown) {
  set_translation(false);
  headless::Reply reply = call("translate_selection", {{"text", "Hello"}, {"token", "tr-4"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "disabled");
  EXPECT_TRUE(motions().empty());
}

TEST_F(TranslationRequests, CopyWritesTheClipboardAsTheProgramsOwnAndRefusesZeroCharacters) {
  headless::native_set_clipboard(clipboard_text("before"));
  headless::Reply bad = call("copy_translation", {{"text", std::string("a\0b", 3)}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "The translation contains invalid characters");
  EXPECT_EQ(headless::native_clipboard().text, "before");

  ASSERT_TRUE(call("copy_translation", {{"text", "Bonjour"}}).ok);
  EXPECT_EQ(headless::native_clipboard().text, "Bonjour");
  EXPECT_EQ(translation_write_sequence.load(), native_clipboard_sequence());
}

TEST_F(TranslationRequests, ReplacePastesIntoTheTargetAndPutsTheClipboardBack) {
  headless::native_set_clipboard(clipboard_text("user's own"));
  headless::native_set_foreground(kEditor, false);
  ASSERT_TRUE(call("replace_with_translation", {{"text", "Bonjour"}, {"target", kEditor}}).ok);
  const auto keys = headless::native_sent_keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].window, kEditor);
  EXPECT_EQ(keys[0].keys, "ctrl+v");
  EXPECT_EQ(headless::native_clipboard().text, "user's own");
  EXPECT_EQ(translation_write_sequence.load(), native_clipboard_sequence());

  // No window to paste into: a failure, and the clipboard is untouched.
  const std::uint64_t before = native_clipboard_sequence();
  headless::Reply none = call("replace_with_translation", {{"text", "Bonjour"}, {"target", 0}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value, "Couldn't replace the selection");
  EXPECT_EQ(native_clipboard_sequence(), before);
  EXPECT_EQ(headless::native_sent_keys().size(), 1u);

  headless::Reply fraction = call("replace_with_translation", {{"text", "x"}, {"target", 1.5}});
  EXPECT_FALSE(fraction.ok);
}

// The click on the button gave the bubble the keyboard, as sway does: the
// bubble goes before the keys are typed, and comes back, without taking the
// keys, when they could not be.
TEST_F(TranslationRequests, ABubbleHoldingTheKeyboardGivesItBackBeforeThePaste) {
  constexpr native_window kBubbleWindow = 0x100002;
  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "the editor comes to the front" : "the editor cannot be reached");
    headless::native_reset();
    headless::native_ignore_activation(!reachable);
    ASSERT_TRUE(call("open_translate_input").ok);
    ASSERT_TRUE(headless::window("bubble").has_value() && headless::window("bubble")->focused);
    headless::native_set_foreground(kEditor, false);
    headless::native_set_foreground(kBubbleWindow, true);

    headless::Reply replaced = call("replace_with_translation", {{"text", "Bonjour"}, {"target", kEditor}});
    headless::drain();
    EXPECT_EQ(replaced.ok, reachable);
    EXPECT_EQ(headless::native_sent_keys().size(), reachable ? 1u : 0u);
    EXPECT_EQ(headless::window("bubble")->visible, !reachable) << "shown again only to say it copied instead";
    EXPECT_FALSE(headless::window("bubble")->focused);
    if (!reachable) {
      EXPECT_EQ(headless::window_focusable("bubble"), false);
    }
  }
}

TEST_F(TranslationRequests, ReadingTheClipboardGivesItsTextOrNothing) {
  headless::native_set_clipboard(clipboard_text("copied"));
  EXPECT_EQ(call("read_clipboard_text").value, "copied");
  headless::FakeClip image;
  image.png = "png bytes";
  headless::native_set_clipboard(image);
  headless::Reply reply = call("read_clipboard_text");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, "");
}

}  // namespace
}  // namespace tovel::translate_test
