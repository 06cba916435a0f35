// Teaching packages becoming drafts: every refusal in its order and with
// nothing left behind, what a draft folder holds, and the drafts as the
// pages list them.
#include "teaching/package.hpp"

#include "teaching/drafts.hpp"
#include "teaching/layer_changes.hpp"
#include "teaching/saved.hpp"
#include "teaching/teaching_fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

// Feeds package folders to import_teaching and checks both outcomes: a refusal with its exact
// message and no draft folder, or a draft that is a checked copy of the package. The tests start
// from small valid packages, most often the "stretch" one, and change what they want to examine.
// Later tests follow drafts through listing, accepting and discarding, where each draft is judged
// against the pet's current layer. The fixture clock now_ matters throughout, because draft IDs
// begin with it and the listing sorts by the time received.
class TeachingPackages : public TeachingTest {
 protected:
  // A package of one action "stretch" (4 frames) played on a double-click.
  json stretch(const json& more = json::object()) {
    json members = {{"actions", {{"stretch", package_action("stretch", "伸懒腰", 4)}}},
                    {"rules", {double_click_rule("double-stretch", "stretch")}}};
    // update replaces whole top-level members and doesn't merge them. Passing "actions" here would
    // drop the stretch action instead of adding to it.
    members.update(more);
    return teaching("kit", members);
  }
  std::vector<std::string> draft_folders() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload a missing drafts folder gives an empty list. The throwing one
    // would end the test when nothing has been drafted yet.
    for (const auto& entry : fs::directory_iterator(data_ / "drafts", error)) names.push_back(entry.path().filename());
    return names;
  }
};

TEST_F(TeachingPackages, RefusalsComeInTheirOrderAndLeaveNothingBehind) {
  // A valid four-frame strip, so when a package links to it, only its place outside the package
  // can be the reason for refusal.
  const fs::path outside = dir_.path() / "outside.png";
  write(outside, strip_png(4));
  const auto with_image = [&](const std::string& image) {
    // image is copied because the returned function runs long after the parameter, often a
    // temporary string, is gone. Only the path in teaching.json changes; the real image stays
    // where it was.
    return [&, image](const fs::path& p) {
      json t = stretch();
      t["actions"]["stretch"]["image"] = image;
      write(p / "teaching.json", t.dump());
    };
  };
  const auto with_teaching = [&](json t) { return [t](const fs::path& p) { write(p / "teaching.json", t.dump()); }; };
  // Each call starts from a fresh stretch package, so one case's change can't leak into another.
  // The change is applied while the table is built, not when the case runs.
  const auto stretch_with = [&](const std::function<void(json&)>& change) {
    json t = stretch();
    change(t);
    return t;
  };
  // The folder exists but its pet.json can't be parsed. The "a broken pet" case expects the same
  // answer as for a pet that isn't there.
  write(data_ / "pets/broken/pet.json", "{");

  // Each entry spoils an otherwise valid package in its own way. The size cases go one byte past a
  // round number: a brace, 262,143 blanks and a brace make 262,145 bytes, one more than 256 KiB,
  // and 4,194,305 is one more than 4 MiB. The padded file is still valid JSON, so its size is what
  // gets it refused.
  const struct {
    // Used for the failure trace and also as part of the package folder's name, so it must not
    // contain a slash and should differ between cases.
    const char* what;
    std::function<void(const fs::path&)> make;  // after the stretch package was written
    // An empty message means that any error will do, as for the cut-off PNG.
    std::string message;
  } cases[] = {
      {"no teaching.json", [](const fs::path& p) { fs::remove(p / "teaching.json"); },
       "There's no teaching.json in the folder"},
      {"a folder as teaching.json",
       [](const fs::path& p) {
         // The name has to be freed first, because create_directory won't replace a file.
         fs::remove(p / "teaching.json");
         fs::create_directory(p / "teaching.json");
       },
       "teaching.json must be an ordinary file"},
      {"a FIFO as teaching.json",
       [](const fs::path& p) {
         fs::remove(p / "teaching.json");
         // Opening a FIFO for reading blocks until someone writes to it, so the import must check
         // the file type first or this case would hang. ASSERT_EQ leaves only the lambda, which
         // has to return void for it.
         ASSERT_EQ(::mkfifo((p / "teaching.json").c_str(), 0600), 0);
       },
       "teaching.json must be an ordinary file"},
      {"262145 bytes", [](const fs::path& p) { write(p / "teaching.json", "{" + std::string(262'143, ' ') + "}"); },
       "teaching.json is too large"},
      {"an unknown key", with_teaching(stretch_with([](json& t) { t["comment"] = "hi"; })),
       "teaching.json is malformed: unknown field `comment`, expected one of `kind`, `schemaVersion`, `petId`, "
       "`summary`, `replaceActions`, `baseVersion`, `actions`, `rules`, `remove`, `notes`"},
      {"another kind", with_teaching(stretch_with([](json& t) { t["kind"] = "pet"; })),
       "This isn't a Tovel action package"},
      {"201 characters", with_teaching(stretch_with([](json& t) { t["summary"] = std::string(201, 'a'); })),
       "summary must be 1 to 200 characters"},
      {"blanks", with_teaching(stretch_with([](json& t) { t["summary"] = " \u3000 "; })),
       "summary must be 1 to 200 characters"},
      {"a NUL in the summary", with_teaching(stretch_with([](json& t) { t["summary"] = std::string("Wave\0s", 6); })),
       "The text can't contain a NUL character"},
      {"no such pet", with_teaching(stretch_with([](json& t) { t["petId"] = "ghost"; })),
       "Tovel has no pet with the ID ghost yet"},
      {"a broken pet", with_teaching(stretch_with([](json& t) { t["petId"] = "broken"; })),
       "Tovel has no pet with the ID broken yet"},
      {"only replaceActions", with_teaching(teaching("kit", {{"replaceActions", {"stretch"}}, {"baseVersion", 0}})),
       "This package changes nothing"},
      {"a stale redraw", with_teaching(stretch_with([](json& t) {
         t.erase("rules");
         t["replaceActions"] = {"stretch"};
         // The pet has learned nothing and is at revision 0, so a redraw based on revision 3 is
         // out of date.
         t["baseVersion"] = 3;
       })),
       "The reference action version has changed. Copy a fresh edit instruction and try again."},
      {"a base action", with_teaching(stretch_with([](json& t) { t["actions"]["idle"] = t["actions"]["stretch"]; })),
       "The action name idle is invalid or clashes with a basic action"},
      {"17 frames",
       with_teaching(stretch_with([](json& t) { t["actions"]["stretch"]["durations"] = std::vector<int>(17, 100); })),
       "The action stretch must have 1 to 16 frames"},
      {"a parent folder", with_image("../outside.png"), "Asset paths must be inside the pet package"},
      {"an absolute path", with_image("/abs.png"), "Asset paths must be inside the pet package"},
      {"a drive", with_image("C:/x.png"), "Asset paths must be inside the pet package"},
      {"a backslash", with_image("actions\\stretch.png"), "Asset paths must be inside the pet package"},
      {"a missing image", with_image("actions/none.png"), "The action image actions/none.png isn't in the package"},
      {"a FIFO image",
       [](const fs::path& p) {
         fs::remove(p / "actions/stretch.png");
         ASSERT_EQ(::mkfifo((p / "actions/stretch.png").c_str(), 0600), 0);
       },
       "The action image actions/stretch.png must be an ordinary file"},
      {"a folder image",
       [](const fs::path& p) {
         fs::remove(p / "actions/stretch.png");
         fs::create_directory(p / "actions/stretch.png");
       },
       "The action image actions/stretch.png must be an ordinary file"},
      {"a link out",
       [&](const fs::path& p) {
         fs::remove(p / "actions/stretch.png");
         // The path in teaching.json looks harmless and the image is valid. Only following the
         // link shows that it leads out of the package.
         fs::create_symlink(outside, p / "actions/stretch.png");
       },
       "Action images must be inside the action package"},
      {"4194305 bytes", [](const fs::path& p) { write(p / "actions/stretch.png", std::string(4'194'305, 'x')); },
       "The file is over the size limit"},
      {"a JPEG", [](const fs::path& p) { write(p / "actions/stretch.png", "\xFF\xD8\xFF\xE0 JFIF"); },
       "The action image must be PNG or WebP"},
      {"a cut-off PNG", [](const fs::path& p) { write(p / "actions/stretch.png", strip_png(4).substr(0, 200)); }, ""},
      {"the wrong size", [](const fs::path& p) { write(p / "actions/stretch.png", strip_png(3)); },
       "An action of 4 frames needs an image of 768 × 208 pixels, but this one is 576 × 208"},
      {"a missing action", with_teaching(stretch_with([](json& t) {
         // wave2 is neither in the pet's layer nor in this package, so there is nothing to remove.
         t["remove"] = {{"actions", {"wave2"}}};
       })),
       "The action to remove doesn't exist: wave2"},
      {"a click rule", with_teaching(stretch_with([](json& t) { t["rules"][0]["when"]["event"] = "click"; })),
       "Rule double-stretch: a learned action can only play on a double-click, at random, or at a time each day "
       "(optionally weekdays only), one learned action at a time"},
  };
  for (const auto& c : cases) {
    // Adds the case's name to every failure below, as they all come from the same lines.
    SCOPED_TRACE(c.what);
    const fs::path folder = package(std::string("case-") + c.what, stretch());
    c.make(folder);
    TeachingDraft draft;
    const auto error = import_teaching(data_, folder, draft);
    ASSERT_TRUE(error.has_value());
    if (!c.message.empty()) {
      EXPECT_EQ(*error, c.message);
    }
    // Checked after each case, so a leftover is blamed on the package that caused it. Hidden
    // folders such as .staging would be counted too.
    EXPECT_TRUE(draft_folders().empty());
  }
  // The link case pointed at this file, and refusing or clearing up must not reach through the
  // link.
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(TeachingPackages, ADraftIsACheckedCopyOfThePackage) {
  // 200 characters is the longest summary accepted, against the refused 201 above. baseVersion 9
  // does no harm here because the package has no replaceActions; together with that key, a wrong
  // version is refused.
  json t = stretch({{"summary", std::string(200, 's')}, {"notes", {{"by", "agent"}}}, {"baseVersion", 9}});
  const fs::path folder = package("stretch", t);
  // A PNG under a WebP name is stored as the PNG it is.
  fs::rename(folder / "actions/stretch.png", folder / "actions/strip.webp");
  t["actions"]["stretch"]["image"] = "actions/strip.webp";
  write(folder / "teaching.json", t.dump());

  TeachingDraft draft;
  ASSERT_EQ(import_teaching(data_, folder, draft), std::nullopt);
  // An ID is the time received, a dash and eight more characters, so a clock at 1000 would give 13
  // characters in all.
  const std::string prefix = std::to_string(now_.load()) + "-";
  EXPECT_TRUE(draft.id.starts_with(prefix)) << draft.id;
  EXPECT_EQ(draft.id.size(), prefix.size() + 8);
  EXPECT_EQ(draft_folders(), std::vector<std::string>{draft.id});

  const fs::path stored = data_ / "drafts" / draft.id;
  // The stored name comes from the action's name and the format found in the bytes, so strip.webp
  // becomes stretch.png. The bytes themselves are unchanged, and the stored teaching.json points
  // to the new name.
  EXPECT_EQ(read(stored / "actions/stretch.png"), read(folder / "actions/strip.webp"));
  const json written = json::parse(read(stored / "teaching.json"));
  EXPECT_EQ(written["actions"]["stretch"]["image"], "actions/stretch.png");
  EXPECT_EQ(written["notes"], (json{{"by", "agent"}}));
  EXPECT_EQ(json::parse(read(stored / "received.json")), (json{{"receivedAt", now_.load()}}));
  EXPECT_TRUE(fs::exists(folder / "actions/strip.webp"));  // the package is never changed

  // The text is compared, not parsed JSON, so the order of the keys counts too. Notes and
  // baseVersion don't appear in it.
  EXPECT_EQ(
      teaching_draft_json(draft).dump(),
      R"({"id":")" + draft.id + R"(","petId":"kit","summary":")" + std::string(200, 's') + R"(","receivedAt":)" +
          std::to_string(now_.load()) +
          R"(,"addedActions":["stretch"],"addedRules":["double-stretch"],"removedActions":[],"removedRules":[],)"
          R"("preview":{"actions":{"stretch":{"label":"伸懒腰","image":"actions/stretch.png","durations":[120,120,120,120]}},)"
          R"("rules":[{"id":"double-stretch","label":"double-stretch","enabled":true,)"
          R"("when":{"type":"event","event":"double-click"},"do":[{"play":"stretch"}]}]}})");

  // Its action is kept at once, not used yet.
  std::vector<SavedAction> items;
  ASSERT_EQ(list_saved_actions(data_, "kit", items), std::nullopt);
  // Learned actions are listed before the pet's original ones, so the new one is at the front.
  EXPECT_EQ(items.front().name, "stretch");
  EXPECT_FALSE(items.front().used);

  // The same package a second later is a second draft.
  ++now_;
  TeachingDraft again;
  ASSERT_EQ(import_teaching(data_, folder, again), std::nullopt);
  // Compares the IDs from the dash on. The same package gives the same ending, and only the time
  // in front differs.
  EXPECT_EQ(again.id.substr(again.id.find('-')), draft.id.substr(draft.id.find('-')));
  EXPECT_NE(again.id, draft.id);
  // ...but in the same second it cannot replace the first.
  TeachingDraft twice;
  // The same second and the same package give an ID that is already taken, so the import is
  // refused and the waiting draft stays as it was.
  EXPECT_EQ(import_teaching(data_, folder, twice), "This package was just received and is already waiting as a draft");
  EXPECT_EQ(draft_folders().size(), 2u);
}

TEST_F(TeachingPackages, DraftsAreListedOldestFirstAgainstTheCurrentLayer) {
  const std::string spin =
      import(package("spin", teaching("kit", {{"actions", {{"spin", package_action("spin", "转圈", 3)}}},
                                              {"rules", {double_click_rule("double-spin", "spin")}}})));
  ++now_;
  const std::string roll =
      import(package("roll", teaching("kit", {{"actions", {{"roll", package_action("roll", "打滚", 2)}}}})));
  // Without received.json the time counts as 0, so roll is listed before spin although it came a
  // second later. This shows that the order follows the recorded time and not the ID.
  fs::remove(data_ / "drafts" / roll / "received.json");
  // Neither of these folders holds a teaching, so the listing must pass over both and still find
  // two drafts.
  fs::create_directories(data_ / "drafts" / ".staging");
  fs::create_directories(data_ / "drafts" / "junk");

  std::vector<TeachingDraft> drafts = list_drafts(data_);
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_EQ(drafts[0].id, roll);
  EXPECT_EQ(drafts[0].receivedAt, 0u);
  // Each preview is its own draft on the current layer, not on the other's.
  EXPECT_EQ(drafts[0].preview.actions.size(), 1u);
  EXPECT_EQ(drafts[1].preview.actions.size(), 1u);

  // A draft that no longer applies is left out, and stays on disk.
  Version version;
  // Accepting spin puts the rule double-spin into the current layer. Without that, the next
  // package would be refused for removing a rule that doesn't exist.
  ASSERT_EQ(accept_teaching_draft(data_, spin, version), std::nullopt);
  const std::string unspin = import(package("unspin", teaching("kit", {{"remove", {{"rules", {"double-spin"}}}}})));
  // Takes the rule away while unspin is still waiting, which leaves that draft with nothing to
  // remove.
  ASSERT_EQ(forget_custom_items(data_, "kit", {}, {"double-spin"}, version), std::nullopt);
  drafts = list_drafts(data_);
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].id, roll);
  EXPECT_TRUE(fs::exists(data_ / "drafts" / unspin));

  // Setting a draft aside keeps its action and removes it; only once.
  ASSERT_EQ(discard_teaching_draft(data_, roll), std::nullopt);
  EXPECT_FALSE(fs::exists(data_ / "drafts" / roll));
  const auto again = discard_teaching_draft(data_, roll);
  ASSERT_TRUE(again.has_value());
  // Only the start is compared: the path that could not be read and a full-width colon. What
  // follows is the reason for the failure.
  EXPECT_TRUE(again->starts_with((data_ / "drafts" / roll / "teaching.json").string() + "：")) << *again;
  // These are refused for their form alone, with a different message from that of a well-formed ID
  // whose draft is gone. Even .staging, which exists as a folder here, can't be discarded this
  // way.
  for (const char* bad : {"", ".staging", "a/b", "a\\b", "x..y"})
    EXPECT_EQ(discard_teaching_draft(data_, bad), "Invalid draft ID");

  // Removing the pet discards the drafts that are listed for it.
  add_pet("other");
  // The clock hasn't moved since roll was imported, but that draft has been discarded, so the same
  // teaching can be received again.
  const std::string mine =
      import(package("mine", teaching("kit", {{"actions", {{"roll", package_action("roll", "打滚", 2)}}}})));
  // Differs from the package above only in its pet, so the pet ID must decide which draft goes.
  const std::string theirs =
      import(package("theirs", teaching("other", {{"actions", {{"roll", package_action("roll", "打滚", 2)}}}})));
  discard_pet_drafts(data_, "kit");
  EXPECT_FALSE(fs::exists(data_ / "drafts" / mine));
  EXPECT_TRUE(fs::exists(data_ / "drafts" / theirs));
  EXPECT_TRUE(fs::exists(data_ / "drafts" / unspin));  // not listed, so not touched
}

}  // namespace
}  // namespace tovel
