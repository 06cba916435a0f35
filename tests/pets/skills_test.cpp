#include "pets/skills.hpp"

#include "core/json_io.hpp"
#include "pets/action.hpp"
#include "pets/assets.hpp"
#include "pets/sprite_fixtures.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// Two small skills; "b-skill" shares nothing with "a-skill" but its prefix.
const SkillFile kTable[] = {
    {"a-skill/SKILL.md", "---\nname: a-skill\n---\n"},
    {"a-skill/scripts/run.py", "print('a')\n"},
    {"a-skill/references/x.json", "{}\n"},
    {"a-skill-extra/SKILL.md", "other\n"},
};

std::string text(std::string_view bytes) { return std::string(bytes); }

ino_t inode(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Skills : public fixtures::EnglishTest {
 protected:
  void SetUp() override {
    EnglishTest::SetUp();
    root_ = dir_.path();
    install_ = root_ / "install";
    data_ = root_ / "data";
    fs::create_directories(install_);
    fs::create_directories(data_);
  }

  std::optional<std::string> resolve(std::string_view name, SkillPaths& out,
                                     std::span<const SkillFile> table = kTable) {
    return resolve_skill_paths(install_, data_, name, table, out);
  }
  std::set<std::string> files_of(const fs::path& skills_dir, std::string_view name) {
    std::set<std::string> paths;
    EXPECT_EQ(verify_skill(skills_dir, skills_dir / std::string(name), paths), std::nullopt);
    return paths;
  }

  fixtures::TempDir dir_{"tovel-skills"};
  fs::path root_, install_, data_;
};

TEST_F(Skills, FirstCallInstallsIntoTheInstallFolderAndSecondCallWritesNothing) {
  SkillPaths paths;
  ASSERT_EQ(resolve("a-skill", paths), std::nullopt);
  const fs::path skills = install_ / "skills";
  EXPECT_EQ(paths.manifest, skills / "a-skill" / "SKILL.md");
  EXPECT_EQ(paths.data_root, data_);
  EXPECT_EQ(paths.inbox, data_ / "inbox");
  EXPECT_EQ(files_of(skills, "a-skill"),
            (std::set<std::string>{"a-skill/SKILL.md", "a-skill/scripts/run.py", "a-skill/references/x.json"}));
  EXPECT_EQ(fixtures::read(skills / "a-skill/scripts/run.py"), "print('a')\n");
  EXPECT_FALSE(fs::exists(skills / "a-skill-extra"));
  EXPECT_FALSE(fs::exists(skills / ".integrity.json"));  // never created

  const ino_t before = inode(skills / "a-skill");
  ASSERT_EQ(resolve("a-skill", paths), std::nullopt);
  EXPECT_EQ(inode(skills / "a-skill"), before);

  EXPECT_EQ(skill_paths_json(paths).dump(),
            json({{"manifest", paths.manifest.string()}, {"dataRoot", data_.string()}, {"inbox", (data_ / "inbox").string()}})
                .dump());
}

TEST_F(Skills, AnyChangeOnDiskMakesTheNextCallRewriteTheSkill) {
  const fs::path skills = install_ / "skills";
  const fs::path outside = root_ / "outside.txt";
  fixtures::write(outside, "print('a')\n");
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"one byte changed", [&] { fixtures::write(skills / "a-skill/scripts/run.py", "print('b')\n"); }},
      {"file added", [&] { fixtures::write(skills / "a-skill/notes.txt", "x"); }},
      {"file missing", [&] { fs::remove(skills / "a-skill/references/x.json"); }},
      {"file longer", [&] { fixtures::write(skills / "a-skill/scripts/run.py", "print('a')\n\n"); }},
      {"file replaced by a link",
       [&] {
         fs::remove(skills / "a-skill/scripts/run.py");
         fs::create_symlink(outside, skills / "a-skill/scripts/run.py");
       }},
      {"link to a folder added", [&] { fs::create_directory_symlink(root_, skills / "a-skill/more"); }},
      {"name that is not UTF-8", [&] { fixtures::write(skills / "a-skill/\xff.txt", "x"); }},
      {"skill folder is a link",
       [&] {
         fs::rename(skills / "a-skill", root_ / "moved");
         fs::create_directory_symlink(root_ / "moved", skills / "a-skill");
       }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    SkillPaths paths;
    ASSERT_EQ(resolve("a-skill", paths), std::nullopt);
    change();
    EXPECT_FALSE(skill_matches(skills, "a-skill", skill_files(kTable, "a-skill")));
    ASSERT_EQ(resolve("a-skill", paths), std::nullopt);
    EXPECT_EQ(paths.manifest, skills / "a-skill" / "SKILL.md");
    EXPECT_EQ(fs::symlink_status(skills / "a-skill").type(), fs::file_type::directory);
    EXPECT_TRUE(skill_matches(skills, "a-skill", skill_files(kTable, "a-skill")));
  }
  // Link targets outside the skill are never touched.
  EXPECT_EQ(fixtures::read(outside), "print('a')\n");
  EXPECT_TRUE(fs::exists(root_ / "moved" / "SKILL.md"));
}

TEST_F(Skills, LeftoversOfRunningTheScriptsDoNotCount) {
  const fs::path skills = install_ / "skills";
  SkillPaths paths;
  ASSERT_EQ(resolve("a-skill", paths), std::nullopt);
  fixtures::write(skills / "a-skill/scripts/__pycache__/run.cpython-311.pyc", "x");
  fixtures::write(skills / "a-skill/scripts/stray.pyc", "x");
  fixtures::write(skills / "a-skill/.DS_Store", "x");
  const ino_t before = inode(skills / "a-skill");
  ASSERT_EQ(resolve("a-skill", paths), std::nullopt);
  EXPECT_EQ(inode(skills / "a-skill"), before);
}

TEST_F(Skills, VerifyRefusesLinksAndSpecialFiles) {
  const fs::path skills = root_ / "s";
  fixtures::write(skills / "k/a.txt", "x");
  fs::create_symlink(skills / "k/a.txt", skills / "k/sub-link");
  std::set<std::string> paths;
  EXPECT_EQ(verify_skill(skills, skills / "k", paths), host_message("host.skillTampered"));

  fs::remove(skills / "k/sub-link");
  ASSERT_EQ(::mkfifo((skills / "k/pipe").c_str(), 0600), 0);
  EXPECT_EQ(verify_skill(skills, skills / "k", paths), host_message("host.skillTampered"));

  fs::remove(skills / "k/pipe");
  paths.clear();
  EXPECT_EQ(verify_skill(skills, skills / "k", paths), std::nullopt);
  EXPECT_EQ(paths, std::set<std::string>{"k/a.txt"});
  EXPECT_EQ(verify_skill(skills, skills / "missing", paths), host_message("host.skillTampered"));
}

TEST_F(Skills, UnwritableInstallFolderFallsBackToTheDataFolder) {
  // A file where the skills folder should be: nothing can be created there,
  // whoever runs the test.
  fixtures::write(install_ / "skills", "not a folder");
  SkillPaths paths;
  ASSERT_EQ(resolve("a-skill", paths), std::nullopt);
  const fs::path factory = data_ / "skills-factory";
  EXPECT_EQ(paths.manifest, factory / "a-skill" / "SKILL.md");
  EXPECT_TRUE(skill_matches(factory, "a-skill", skill_files(kTable, "a-skill")));

  // Both places broken: the one message, whatever the system said.
  fs::remove_all(factory);
  fixtures::write(factory, "not a folder");
  EXPECT_EQ(resolve("a-skill", paths), host_message("host.skillTampered"));

  // Once the install folder can take it again, it is preferred.
  fs::remove(install_ / "skills");
  ASSERT_EQ(resolve("a-skill", paths), std::nullopt);
  EXPECT_EQ(paths.manifest, install_ / "skills" / "a-skill" / "SKILL.md");
}

TEST_F(Skills, ReinstallKeepsOtherSkillsManifestEntriesInTheWrittenForm) {
  const fs::path skills = install_ / "skills";
  fixtures::write(skills / ".integrity.json",
                  R"({"version": 1, "note": "kept out", "files": {"zz/SKILL.md": "00", "a-skill/old.txt": "11", "a-skill-extra/SKILL.md": "22"}})");
  SkillPaths paths;
  ASSERT_EQ(resolve("a-skill", paths), std::nullopt);
  const std::string expected = "{\n  \"version\": 1,\n  \"files\": {\n"
                               "    \"a-skill-extra/SKILL.md\": \"22\",\n"
                               "    \"a-skill/SKILL.md\": \"" + sha256_hex(kTable[0].bytes) + "\",\n"
                               "    \"a-skill/references/x.json\": \"" + sha256_hex(kTable[2].bytes) + "\",\n"
                               "    \"a-skill/scripts/run.py\": \"" + sha256_hex(kTable[1].bytes) + "\",\n"
                               "    \"zz/SKILL.md\": \"00\"\n  }\n}\n";
  EXPECT_EQ(fixtures::read(skills / ".integrity.json"), expected);

  // A manifest of another version, or one that does not parse, keeps only the
  // reinstalled skill.
  for (const char* broken : {R"({"version": 2, "files": {"zz/SKILL.md": "00"}})", "{not json"}) {
    SCOPED_TRACE(broken);
    fixtures::write(skills / ".integrity.json", broken);
    fixtures::write(skills / "a-skill/new.txt", "x");
    ASSERT_EQ(resolve("a-skill", paths), std::nullopt);
    IntegrityManifest manifest;
    ASSERT_EQ(read_integrity_manifest(fixtures::read(skills / ".integrity.json"), manifest), std::nullopt);
    EXPECT_EQ(manifest.files.size(), 3u);
    EXPECT_FALSE(manifest.files.contains("zz/SKILL.md"));
  }
}

TEST_F(Skills, NamesAreCheckedAfterTheInstallFolder) {
  SkillPaths paths;
  for (const char* bad : {"", "a b", "../x", "\xc3\xa4", "a/b"})
    EXPECT_EQ(resolve(bad, paths), host_message("host.skillName")) << bad;
  EXPECT_EQ(resolve_skill_paths(std::nullopt, data_, "a b", kTable, paths), host_message("host.installMissing"));
  EXPECT_EQ(resolve("no_such-skill", paths), host_message("host.skillMissing"));
}

TEST_F(Skills, SkillWithoutBuiltInFilesIsCheckedAgainstTheManifest) {
  const fs::path skills = install_ / "skills";
  const std::string skill_md = "# local\n";
  const std::string tool = "print(1)\n";
  fixtures::write(skills / "local/SKILL.md", skill_md);
  fixtures::write(skills / "local/tool.py", tool);
  fixtures::write(skills / "local/__pycache__/tool.pyc", "x");
  SkillPaths paths;
  // Without a manifest the folder is taken as it is.
  ASSERT_EQ(resolve("local", paths), std::nullopt);
  EXPECT_EQ(paths.manifest, skills / "local" / "SKILL.md");

  const auto manifest = [&](const std::string& md_digest, bool with_tool) {
    std::string files = "\"local/SKILL.md\": \"" + md_digest + "\"";
    if (with_tool) files += ", \"local/tool.py\": \"" + sha256_hex(tool) + "\"";
    return "{\"version\": 1, \"files\": {" + files + ", \"other/SKILL.md\": \"ab\"}}";
  };
  std::string upper = sha256_hex(skill_md);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const std::vector<std::pair<std::string, bool>> cases = {
      {manifest(sha256_hex(skill_md), true), true},
      {manifest(upper, true), false},                     // digests are lower case
      {manifest(sha256_hex(skill_md), false), false},     // a file the manifest does not list
      {R"({"version": 1, "files": {"local/tool.py": "00"}})", false},  // no SKILL.md entry
      {R"({"version": 2, "files": {}})", false},
      {R"({"files": {}})", false},
      {"[", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    fixtures::write(skills / ".integrity.json", text);
    EXPECT_EQ(resolve("local", paths), ok ? std::nullopt : std::optional(host_message("host.skillTampered")));
  }

  // A manifest that is a link is never read.
  fixtures::write(root_ / "m.json", manifest(sha256_hex(skill_md), true));
  fs::remove(skills / ".integrity.json");
  fs::create_symlink(root_ / "m.json", skills / ".integrity.json");
  EXPECT_EQ(resolve("local", paths), host_message("host.skillTampered"));
}

TEST_F(Skills, RemoveTreeDeletesReadOnlyFoldersAndLeavesLinkTargets) {
  const fs::path tree = root_ / "tree";
  fixtures::write(tree / "a/b.txt", "x");
  fixtures::write(root_ / "target/keep.txt", "keep");
  fs::create_directory_symlink(root_ / "target", tree / "a/link");
  fs::permissions(tree / "a/b.txt", fs::perms::owner_read);
  fs::permissions(tree / "a", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(remove_tree(tree), std::nullopt);
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(fixtures::read(root_ / "target/keep.txt"), "keep");
  EXPECT_EQ(fs::status(root_ / "target").permissions() & fs::perms::owner_write, fs::perms::owner_write);
}

// The skills that the program carries keep the host's own contracts.
TEST_F(Skills, BuiltInSkillsCarryTheHostsSpriteManifest) {
  std::string contract = fixtures::read(fs::path(TOVEL_SOURCE_DIR) / "skills/make-desktop-pet/references/runtime-contract.json");
  for (const SkillFile& file : builtin_skill_files())
    if (file.path == "make-desktop-pet/references/runtime-contract.json") contract = text(file.bytes);
  ordered_json parsed;
  ASSERT_EQ(parse_json(contract, parsed), std::nullopt);
  EXPECT_EQ(parsed, default_sprite_manifest());

  // The three deliveries are one file.
  const fs::path source = fs::path(TOVEL_SOURCE_DIR) / "skills";
  const std::string deliver = fixtures::read(source / "make-desktop-pet/scripts/deliver.py");
  EXPECT_FALSE(deliver.empty());
  EXPECT_EQ(fixtures::read(source / "dress-desktop-pet/scripts/deliver.py"), deliver);
  EXPECT_EQ(fixtures::read(source / "teach-desktop-pet/scripts/deliver.py"), deliver);
}

}  // namespace
}  // namespace tovel
