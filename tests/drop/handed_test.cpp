// What a page may do with paths it names: through the command bridge, a path
// the user never handed over cannot be held, sent to the phone, attached to
// the chat or read into the library, while a dropped file can; and after a
// restart only what the host sealed in files.json counts.
#include "drop/commands.hpp"
#include "drop/drop_fixture.hpp"

#include "app/command_table.hpp"
#include "brain/companion.hpp"
#include "chat/bubble.hpp"
#include "chat/state.hpp"
#include "chat/window.hpp"
#include "core/dispatch.hpp"
#include "core/image.hpp"
#include "core/text.hpp"
#include "core/locale.hpp"
#include "phone/server.hpp"
#include "phone/settings.hpp"
#include "phone/state.hpp"
#include "platform/paths.hpp"
#include "platform/shell_open.hpp"
#include "drop/staged.hpp"
#include "shell/chosen_paths.hpp"
#include "shell/page_drops.hpp"
#include "shell/permissions.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tovel::drop_test {
namespace {

namespace fs = std::filesystem;

class HandedFiles : public DropFixture {
 protected:
  void SetUp() override {
    DropFixture::SetUp();
    saved_lang_ = locale_current_id();
    locale_apply("en");
    headless::set_downloads_folder(dir_.path() / "Downloads");
    headless::reset_shell_open();
    boot();
    secret_ = home() / ".ssh" / "id_rsa";
    fixtures::write(secret_, "PRIVATE KEY");
  }
  void TearDown() override {
    if (app_->try_state<Phone>()) phone_close_server(*app_);
    headless::set_downloads_folder(std::nullopt);
    headless::reset_shell_open();
    locale_apply(saved_lang_);
    DropFixture::TearDown();
  }

  // One run of the program over the fixture's folders, with what the
  // commands under test stand on.
  void boot() {
    if (app_->try_state<Phone>()) phone_close_server(*app_);
    app_ = fixtures::app_with_pet_window();
    app_->mutable_config().identifier = "app.tovel.desktop";
    app_->mutable_config().windows.push_back(chat_window_config());
    app_->set_command_hook(invoke_dispatch);
    headless::set_display_window_rect("pet", {400, 300, 192, 208});
    CompanionLoaded loaded;
    loaded.brain_dir = data() / "brain";
    loaded.settings.enabled = true;
    fs::create_directories(loaded.brain_dir);
    app_->manage<Companion>(std::move(loaded));
    app_->manage<Chat>();
    app_->manage<ChatWindow>();
    app_->manage<Phone>();
    app_->manage<ChosenPaths>();
    app_->manage<Permissions>().folder = companion_folder;
    start();
    ASSERT_TRUE(lab_relayout(*app_, 400, 300));
  }

  headless::Reply call(const std::string& window, const std::string& name, const json& body) {
    return headless::invoke(*app_, window, name, body);
  }
  std::string refusal(const std::string& window, const std::string& name, const json& body) {
    const headless::Reply reply = call(window, name, body);
    return reply.ok ? "accepted" : reply.value.get<std::string>();
  }
  static json view(const std::vector<std::string>& held, const std::vector<std::string>& removed = {}) {
    json items = json::array(), last = json::array();
    if (!held.empty()) items.push_back({{"id", "a"}, {"kind", "stack"}, {"paths", held}});
    if (!removed.empty()) last.push_back({{"id", "r"}, {"kind", "file"}, {"paths", removed}});
    return {{"state", {{"items", items}, {"lastRemoved", last}}}};
  }
  void drop_on_pet(const std::vector<std::string>& paths) {
    WindowEvent event;
    event.kind = WindowEventKind::DragDrop;
    event.x = 50;
    event.y = 50;
    event.paths = paths;
    lab_on_drag_drop(*app_, "pet", event);
  }
  std::vector<std::string> desk() {
    const json listing = phone_desk_listing(*app_, 0, std::chrono::milliseconds(0));
    std::vector<std::string> out;
    for (const json& item : listing["items"]) out.push_back(item["name"]);
    return out;
  }

  fs::path secret_;
  std::string saved_lang_;
};

TEST_F(HandedFiles, APathAPageNamesIsNeitherHeldNorPassedOn) {
  const std::string before = fixtures::read(folder() / "files.json");
  EXPECT_EQ(refusal("pet", "lab_save", {{"view", view({secret_.string()})}}), host_message("files.notHanded"));
  EXPECT_EQ(refusal("pet", "lab_save", {{"view", view({}, {secret_.string()})}}), host_message("files.notHanded"))
      << "nor as a removal to bring back";
  EXPECT_EQ(fixtures::read(folder() / "files.json"), before);
  EXPECT_TRUE(lab_held_paths(*app_).empty());

  EXPECT_EQ(refusal("pet", "phone_send", {{"paths", {secret_.string()}}}), host_message("files.notHanded"));
  EXPECT_TRUE(desk().empty());
  EXPECT_EQ(refusal("pet", "attach_files_to_chat", {{"paths", {secret_.string()}}}), host_message("host.fileBad"));
  EXPECT_EQ(call("chat", "take_pending_chat_files", json::object()).value, json::array());
  EXPECT_EQ(refusal("chat", "library_source", {{"path", secret_.string()}}), host_message("host.pathNotChosen"));

  EXPECT_EQ(call("pet", "lab_describe", {{"paths", {secret_.string()}}}).value[0]["exists"], false);
  EXPECT_EQ(call("pet", "lab_existing", {{"paths", {secret_.string()}}}).value, json::array());
  EXPECT_EQ(refusal("pet", "reveal_file", {{"path", secret_.string()}}), host_message("files.notHanded"));
  EXPECT_TRUE(headless::shown_items().empty());
}

TEST_F(HandedFiles, ADroppedFileIsHeldAndPassesOnAndARemovalMayComeBack) {
  const fs::path notes = home() / "notes.md";
  fixtures::write(notes, "# the plan");
  drop_on_pet({notes.string()});
  ASSERT_EQ(refusal("pet", "lab_save", {{"view", view({notes.string()})}}), "accepted");
  EXPECT_EQ(lab_held_paths(*app_), std::vector<std::string>{notes.string()});
  EXPECT_EQ(refusal("pet", "lab_save", {{"view", view({notes.string(), secret_.string()})}}),
            host_message("files.notHanded"))
      << "a held file does not carry another in";

  EXPECT_EQ(refusal("pet", "attach_files_to_chat", {{"paths", {notes.string()}}}), "accepted");
  EXPECT_EQ(call("chat", "take_pending_chat_files", json::object()).value, json::array({notes.string()}));
  EXPECT_EQ(call("chat", "library_source", {{"path", notes.string()}}).value, base64_encode("# the plan"));

  EXPECT_EQ(refusal("pet", "phone_send", {{"paths", {notes.string(), secret_.string()}}}),
            host_message("files.notHanded"));
  EXPECT_TRUE(desk().empty()) << "a refused send sends nothing of it";
  EXPECT_EQ(refusal("pet", "phone_send", {{"paths", {notes.string()}}}), "accepted");
  EXPECT_EQ(desk(), std::vector<std::string>{"notes.md"});

  // Removed, then brought back by the page's undo: the user handed it over.
  ASSERT_EQ(refusal("pet", "lab_save", {{"view", view({}, {notes.string()})}}), "accepted");
  EXPECT_TRUE(lab_held_paths(*app_).empty());
  ASSERT_EQ(refusal("pet", "lab_save", {{"view", view({})}}), "accepted");
  EXPECT_EQ(refusal("pet", "lab_save", {{"view", view({notes.string()})}}), "accepted");
  EXPECT_EQ(lab_held_paths(*app_), std::vector<std::string>{notes.string()});
}

// A file chosen in a window becomes the pet's when a saved list holds it,
// and stays the pet's after the window's store has forgotten it; asking about
// a chosen file hands nothing over.
TEST_F(HandedFiles, AChosenFileIsThePetsOnceASavedListHoldsIt) {
  const fs::path kept = home() / "kept.txt";
  const fs::path asked = home() / "asked.txt";
  for (const fs::path& file : {kept, asked}) fixtures::write(file, "chosen");
  remember_sources(*app_, {kept.string(), asked.string()});
  ASSERT_EQ(call("pet", "lab_existing", {{"paths", {kept.string(), asked.string()}}}).value,
            json::array({kept.string(), asked.string()}));
  ASSERT_EQ(refusal("pet", "lab_save", {{"view", view({kept.string()})}}), "accepted");

  // The window's store keeps only its most recent entries.
  std::vector<std::string> later;
  for (std::size_t i = 0; i < ChosenPaths::kKept; ++i) later.push_back((home() / ("later" + std::to_string(i))).string());
  remember_sources(*app_, later);
  EXPECT_EQ(call("pet", "lab_existing", {{"paths", {kept.string(), asked.string()}}}).value,
            json::array({kept.string()}));
}

TEST_F(HandedFiles, AfterARestartOnlyWhatTheHostSealedCounts) {
  const fs::path notes = home() / "notes.md";
  fixtures::write(notes, "# the plan");
  fixtures::write(tmp() / "from a browser.txt", "cached");
  headless::clear_events();
  drop_on_pet({notes.string(), (tmp() / "from a browser.txt").string()});
  const std::vector<json> drops = sent("*", "lab-drop");
  ASSERT_EQ(drops.size(), 1u);
  ASSERT_EQ(drops[0]["paths"].size(), 2u);
  const std::string staged_copy = drops[0]["paths"][1];
  ASSERT_TRUE(lab_path_within(staged_copy, staged()));
  ASSERT_EQ(refusal("pet", "lab_save", {{"view", view({notes.string(), staged_copy})}}), "accepted");

  boot();
  EXPECT_EQ(lab_held_paths(*app_), (std::vector<std::string>{notes.string(), staged_copy}));
  EXPECT_FALSE(call("pet", "lab_load", json::object()).value.contains("handedOver")) << "the seal stays with the host";

  // A hand-edited list names one more file, under a seal copied from a held one.
  json edited = json::parse(fixtures::read(folder() / "files.json"));
  edited["state"]["items"][0]["paths"].push_back(secret_.string());
  edited["handedOver"].push_back(edited["handedOver"][0]);
  fixtures::write(folder() / "files.json", edited.dump());
  boot();
  EXPECT_EQ(lab_held_paths(*app_), (std::vector<std::string>{notes.string(), staged_copy}));
  EXPECT_EQ(refusal("pet", "phone_send", {{"paths", {secret_.string()}}}), host_message("files.notHanded"));
  // The page may keep the path it found, reorder it, drop it; it stays inert.
  ASSERT_EQ(refusal("pet", "lab_save", {{"view", view({secret_.string(), staged_copy, notes.string()})}}), "accepted");
  EXPECT_EQ(lab_held_paths(*app_), (std::vector<std::string>{staged_copy, notes.string()}));
  EXPECT_EQ(call("pet", "lab_describe", {{"paths", {secret_.string()}}}).value[0]["exists"], false);

  // A hard link to the secret planted in the staged folder and named in the
  // list is no staged copy of the host's: it has no seal.
  json planted = json::parse(fixtures::read(folder() / "files.json"));
  fs::create_directories(staged() / "plant");
  fs::create_hard_link(secret_, staged() / "plant" / "hard.txt");
  planted["state"]["items"][0]["paths"].push_back((staged() / "plant" / "hard.txt").string());
  fixtures::write(folder() / "files.json", planted.dump());
  boot();
  EXPECT_EQ(lab_held_paths(*app_), (std::vector<std::string>{staged_copy, notes.string()}));
  EXPECT_EQ(refusal("pet", "phone_send", {{"paths", {(staged() / "plant" / "hard.txt").string()}}}),
            host_message("files.notHanded"));

  // Without the host's key nothing that files.json names is sealed, the
  // host's own staged copies included.
  fs::remove(folder() / "handed.key");
  boot();
  EXPECT_TRUE(lab_held_paths(*app_).empty());
}

// One swap behind a held name: what the name leads to afterwards. A file
// deleted and written anew at its name gets the freed inode on ext4, so only
// its time tells it from the one handed over.
enum class Swap { Symlink, HardLink, RenameAndReplace, DeleteAndWriteAgain };

TEST_F(HandedFiles, AFileSwappedBehindAHeldNameIsNeitherReadNorSent) {
  ASSERT_EQ(refusal("pet", "lab_preview", {{"bytes", std::vector<std::uint8_t>{
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 8, 0, 0, 0, 8, 8, 6, 0, 0, 0}}}),
            "accepted");
  const std::string icon = (folder() / "drag-preview.png").string();
  // Where the file system gives the new file another inode, every record of
  // the old one is made to name the new one's device and inode, its time
  // kept: as if the inode had come back, as on ext4.
  const auto as_if_the_inode_came_back = [this](const fs::path& path) {
    const std::optional<FileIdentity> now = file_identity(path);
    ASSERT_TRUE(now);
    const auto retake = [&now](std::optional<FileIdentity>& held) {
      if (!held) return;
      held->device = now->device;
      held->inode = now->inode;
    };
    {
      std::lock_guard hold(lab().handed_mutex);
      if (auto found = lab().handed.find(path.string()); found != lab().handed.end()) retake(found->second);
    }
    {
      ChosenPaths& chosen = app_->state<ChosenPaths>();
      std::lock_guard hold(chosen.mutex);
      if (auto found = chosen.sources.paths.find(path.string()); found != chosen.sources.paths.end())
        retake(found->second);
    }
    Phone& phone = app_->state<Phone>();
    std::lock_guard hold(phone.outbox_mutex);
    for (Sent& entry : phone.outbox)
      if (entry.path == path.string()) retake(entry.identity);
  };
  const auto swap = [&](Swap how, const fs::path& path) {
    if (how == Swap::DeleteAndWriteAgain) fixtures::wait_past(path);
    if (how == Swap::RenameAndReplace) fs::rename(path, path.string() + ".old");
    else fs::remove(path);
    if (how == Swap::Symlink) fs::create_symlink(secret_, path);
    else if (how == Swap::HardLink) fs::create_hard_link(secret_, path);
    else fixtures::write(path, "PRIVATE KEY");
    if (how == Swap::DeleteAndWriteAgain) as_if_the_inode_came_back(path);
  };
  for (const Swap how : {Swap::Symlink, Swap::HardLink, Swap::RenameAndReplace, Swap::DeleteAndWriteAgain}) {
    const std::string n = std::to_string(static_cast<int>(how));
    SCOPED_TRACE("swap " + n);
    const fs::path notes = home() / ("notes" + n + ".txt");
    const fs::path chosen = home() / ("chosen" + n + ".txt");
    const fs::path picture = home() / ("photo" + n + ".png");
    for (const fs::path& file : {notes, chosen, picture}) fixtures::write(file, "# the plan");
    fixtures::write(tmp() / ("cached" + n + ".txt"), "cached");
    headless::clear_events();
    drop_on_pet({notes.string(), (tmp() / ("cached" + n + ".txt")).string()});
    const std::vector<json> drops = sent("*", "lab-drop");
    ASSERT_EQ(drops.size(), 1u);
    const std::string copy = drops[0]["paths"][1];
    ASSERT_EQ(refusal("pet", "lab_save", {{"view", view({notes.string(), copy})}}), "accepted");
    remember_sources(*app_, {chosen.string(), picture.string()});

    // Before the swap every reader takes them.
    ASSERT_EQ(refusal("pet", "phone_send", {{"paths", {notes.string(), copy}}}), "accepted");
    ASSERT_EQ(desk(), (std::vector<std::string>{("cached" + n + ".txt"), notes.filename().string()}));
    ASSERT_EQ(refusal("pet", "attach_files_to_chat", {{"paths", {notes.string()}}}), "accepted");
    ASSERT_EQ(call("chat", "take_pending_chat_files", json::object()).value, json::array({notes.string()}));
    ASSERT_EQ(call("chat", "library_source", {{"path", chosen.string()}}).value, base64_encode("# the plan"));

    for (const fs::path& file : {notes, fs::path(copy), chosen, picture}) swap(how, file);

    EXPECT_TRUE(desk().empty());
    EXPECT_TRUE(phone_outbox_pick(*app_, {}).empty()) << "nothing for all.zip";
    for (const std::string& path : {notes.string(), copy}) {
      EXPECT_EQ(refusal("pet", "phone_send", {{"paths", {path}}}), host_message("files.moved")) << path;
      EXPECT_EQ(call("pet", "lab_existing", {{"paths", {path}}}).value, json::array()) << path;
      EXPECT_EQ(call("pet", "lab_describe", {{"paths", {path}}}).value[0]["exists"], false) << path;
      EXPECT_EQ(refusal("pet", "reveal_file", {{"path", path}}), host_message("files.moved")) << path;
      EXPECT_EQ(refusal("pet", "lab_drag", {{"paths", {path}}, {"icon", icon}}), "file missing") << path;
    }
    EXPECT_EQ(refusal("pet", "attach_files_to_chat", {{"paths", {notes.string()}}}), host_message("files.moved"));
    EXPECT_EQ(call("chat", "take_pending_chat_files", json::object()).value, json::array());
    EXPECT_EQ(refusal("chat", "library_source", {{"path", notes.string()}}), host_message("files.moved"));
    EXPECT_EQ(refusal("chat", "library_source", {{"path", chosen.string()}}), host_message("files.moved"));
    EXPECT_EQ(refusal("chat", "chat_image_source", {{"path", picture.string()}}), host_message("files.moved"));
    EXPECT_TRUE(headless::shown_items().empty());
    boot();
    EXPECT_TRUE(desk().empty()) << "the outbox keeps what it sent across a restart";
    EXPECT_EQ(call("pet", "lab_existing", {{"paths", {notes.string(), copy}}}).value, json::array())
        << "nor does the seal hold another file after a restart";
  }
}

// A link handed over is followed once, then: the file held is the one it
// led to, by that file's own path, wherever the link leads later.
TEST_F(HandedFiles, ALinkHandedOverHoldsTheFileItLedTo) {
  const fs::path report = home() / "report.txt", link = home() / "latest.txt";
  fixtures::write(report, "# the report");
  fs::create_symlink(report, link);
  ASSERT_EQ(create_window(chat_window_config()), std::nullopt);
  headless::clear_events();
  drop_on_pet({link.string()});
  WindowEvent drop;
  drop.kind = WindowEventKind::DragDrop;
  drop.paths = {link.string()};
  forward_drag_to_page(*app_, "chat", drop);
  const std::vector<json> on_pet = sent("*", "lab-drop"), on_chat = sent("chat", "drag-drop");
  ASSERT_EQ(on_pet.size(), 1u);
  ASSERT_EQ(on_chat.size(), 1u);
  EXPECT_EQ(on_pet[0]["paths"], json::array({report.string()}));
  EXPECT_EQ(on_chat[0]["paths"], json::array({report.string()}));
  EXPECT_EQ(refusal("pet", "lab_save", {{"view", view({report.string()})}}), "accepted");

  // The link pointed at the secret, then replaced by a copy of it.
  fs::remove(link);
  fs::create_symlink(secret_, link);
  EXPECT_EQ(call("chat", "library_source", {{"path", report.string()}}).value, base64_encode("# the report"));
  EXPECT_EQ(refusal("chat", "library_source", {{"path", link.string()}}), host_message("host.pathNotChosen"));
  EXPECT_EQ(refusal("pet", "phone_send", {{"paths", {link.string()}}}), host_message("files.notHanded"));
  fs::remove(link);
  fixtures::write(link, "PRIVATE KEY");
  EXPECT_EQ(refusal("chat", "library_source", {{"path", link.string()}}), host_message("host.pathNotChosen"));

  // The file it led to, deleted and written anew.
  fixtures::wait_past(report);
  fs::remove(report);
  fixtures::write(report, "PRIVATE KEY");
  EXPECT_EQ(refusal("chat", "library_source", {{"path", report.string()}}), host_message("files.moved"));
  EXPECT_EQ(call("pet", "lab_existing", {{"paths", {report.string()}}}).value, json::array());
}

// A seal as older builds wrote it: the tag of the path alone, or
// "device:inode:tag" with the tag of the path and the file's device and
// inode.
std::string old_seal(const std::string& key, const fs::path& path, bool with_inode) {
  std::string named, text = path.string();
  if (with_inode) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    named = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    text += '\0' + named;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &length);
  const std::string tag = hex_of({reinterpret_cast<const char*>(digest), length / 2});
  return with_inode ? named + ":" + tag : tag;
}

// An older build's list keeps the files it sealed, and holds to them from
// then on; a file written anew at a sealed name after the list was last
// written is not one of them, even where it got the old file's inode.
TEST_F(HandedFiles, AListSealedByAnOlderBuildKeepsItsFilesUnlessOneWasWrittenAnewSince) {
  for (const bool with_inode : {false, true})
    for (const bool anew : {false, true}) {
      const std::string n = std::to_string(with_inode) + std::to_string(anew);
      SCOPED_TRACE("with inode " + std::to_string(with_inode) + ", written anew " + std::to_string(anew));
      const fs::path notes = home() / ("notes" + n + ".txt");
      fixtures::write(notes, "# the plan");
      drop_on_pet({notes.string()});
      ASSERT_EQ(refusal("pet", "lab_save", {{"view", view({notes.string()})}}), "accepted");
      json old = json::parse(fixtures::read(folder() / "files.json"));
      old["handedOver"] = {old_seal(fixtures::read(folder() / "handed.key"), notes, with_inode)};
      if (anew) {
        fs::remove(notes);
        fixtures::write(notes, "PRIVATE KEY");
      }
      fixtures::write(folder() / "files.json", old.dump());
      // The list was last written well after the file there now came to be,
      // or well before.
      fs::last_write_time(folder() / "files.json",
                          fs::last_write_time(notes) + (anew ? -std::chrono::hours(1) : std::chrono::hours(1)));

      boot();
      if (anew) {
        EXPECT_TRUE(lab_held_paths(*app_).empty());
        EXPECT_EQ(refusal("pet", "phone_send", {{"paths", {notes.string()}}}), host_message("files.notHanded"));
        continue;
      }
      EXPECT_EQ(lab_held_paths(*app_), std::vector<std::string>{notes.string()});
      EXPECT_EQ(call("pet", "lab_existing", {{"paths", {notes.string()}}}).value, json::array({notes.string()}));
      const json upgraded = json::parse(fixtures::read(folder() / "files.json"))["handedOver"];
      ASSERT_EQ(upgraded.size(), 1u);
      EXPECT_NE(upgraded[0], old["handedOver"][0]) << "the list now seals the file, not only its name";

      fs::remove(notes);
      fs::create_symlink(secret_, notes);
      EXPECT_EQ(call("pet", "lab_existing", {{"paths", {notes.string()}}}).value, json::array());
      boot();
      EXPECT_TRUE(lab_held_paths(*app_).empty());
      EXPECT_EQ(refusal("pet", "phone_send", {{"paths", {notes.string()}}}), host_message("files.notHanded"));
    }
}

TEST_F(HandedFiles, AListAboveTheLimitIsRefusedWithNothingWritten) {
  const fs::path notes = home() / "notes.md";
  fixtures::write(notes, "x");
  drop_on_pet({notes.string()});
  json big = view({notes.string()});
  big["state"]["items"][0]["name"] = std::string(kFilesJsonLimit, 'n');
  const std::string before = fixtures::read(folder() / "files.json");
  EXPECT_EQ(refusal("pet", "lab_save", {{"view", big}}), host_message("files.listTooLarge"));
  EXPECT_EQ(fixtures::read(folder() / "files.json"), before);
  EXPECT_FALSE(fs::exists(folder() / "files.next.json"));
}

}  // namespace
}  // namespace tovel::drop_test
