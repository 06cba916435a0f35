/*
 * Finds a named skill on disk, makes sure its files are the expected ones, and hands back the
 * paths that go with it. resolve_skill_paths drives the work: a skill with entries in the built-in
 * table is compared byte for byte and rewritten when it differs, first in the install folder, then
 * in the data folder; other skills are held against the install's manifest. Both comparisons use
 * verify_skill to list what the folder really holds, so extra files count as a mismatch. Functions
 * returning an optional string give the failure text, and an empty result means success.
 */
#include "pets/skills.hpp"

#include "core/json_atomic.hpp"
#include "core/json_io.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "pets/assets.hpp"
#include "pets/files.hpp"
#include "core/settings.hpp"
#include "platform/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// The manifest lies beside the skill folders, not inside one, so a walk of a skill's folder does
// not meet it and it needs no entry of its own.
constexpr std::string_view kManifestName = ".integrity.json";
// A manifest lists a few hundred files at most; anything far larger is not one.
constexpr std::uint64_t kMaxManifestBytes = 4'194'304;

// One text for the different ways a check can fail; it names neither the file nor the step.
std::string tampered() { return host_message("host.skillTampered"); }

std::string error_at(const std::error_code& code, const fs::path& path) {
  return os_error_text(code.value()) + " at path " + quoted_path(path);
}

bool is_link(const fs::file_status& status) { return status.type() == fs::file_type::symlink; }

// Names that running the scripts in place leaves behind.
bool skipped_name(std::string_view name) {
  // verify_skill passes over these names before it looks at their type, so a `__pycache__` folder
  // is neither listed nor entered. Without this, running a script once would make the folder
  // differ from the expected set, and a built-in skill would be rewritten at the next call.
  return name == "__pycache__" || name == ".DS_Store" || name.ends_with(".pyc");
}

// The slash test keeps skills with a common prefix apart: for the name "cat", "cat/SKILL.md"
// matches, but "cats/SKILL.md" has an 's' where the slash must be. The size test comes first so
// that path[name.size()] is in range.
bool starts_with_skill(std::string_view path, std::string_view name) {
  return path.size() > name.size() && path.starts_with(name) && path[name.size()] == '/';
}

// In a std::filesystem join an absolute right-hand side replaces the base, so text from a manifest
// must pass check_relative_path before it gets here. Table paths are joined as they stand.
fs::path join(const fs::path& base, std::string_view relative) { return base / fs::path(std::string(relative)); }

// Creates or truncates the file and writes the bytes, as an ordinary file.
std::optional<std::string> write_plain_file(const fs::path& path, std::string_view bytes) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a link, so the bytes cannot
  // land in a link's target. The mode counts only when the file is created, and the umask still
  // applies to it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return os_error_text(errno) + " at path " + quoted_path(path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the code of the failed write is saved first.
      const int code = errno;
      ::close(fd);
      return os_error_text(code) + " at path " + quoted_path(path);
    }
    // write may take fewer bytes than asked. If the first call takes 4 of 10 bytes, the next one
    // starts at offset 4 and asks for the remaining 6.
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return os_error_text(errno) + " at path " + quoted_path(path);
  return std::nullopt;
}

// A regular file (not a link) whose bytes are read whole; nothing else.
std::optional<std::string> read_entry(const fs::path& path, std::uint64_t limit, std::string& out) {
  std::error_code code;
  const fs::file_status status = fs::symlink_status(path, code);
  if (code || status.type() != fs::file_type::regular) return std::string("not a regular file");
  return read_limited(path, limit, out, OpenMode::RegularOnly);
}

// The manifest at `path` with version 1, or nothing.
std::optional<IntegrityManifest> load_manifest(const fs::path& path) {
  std::string text;
  if (read_limited(path, kMaxManifestBytes, text, OpenMode::RegularOnly)) return std::nullopt;
  IntegrityManifest manifest;
  // read_integrity_manifest does not judge the version, so it is compared here.
  if (read_integrity_manifest(text, manifest) || manifest.version != 1) return std::nullopt;
  return manifest;
}

// Keeps an existing manifest in step with the skill just written. A missing
// manifest stays missing; a broken one loses every entry.
void update_manifest(const fs::path& skills_dir, std::string_view name, std::span<const SkillFile> files) {
  const fs::path path = skills_dir / std::string(kManifestName);
  std::error_code code;
  if (fs::symlink_status(path, code).type() != fs::file_type::regular || code) return;
  clear_readonly(path);
  IntegrityManifest manifest = load_manifest(path).value_or(IntegrityManifest{});
  manifest.version = 1;
  // The skill's old entries go first, so a file it no longer has does not stay listed. Entries of
  // other skills are kept.
  std::erase_if(manifest.files, [&](const auto& member) { return starts_with_skill(member.first, name); });
  for (const SkillFile& file : files) manifest.files[std::string(file.path)] = sha256_hex(file.bytes);
  // A failed write is left to the final check of the folder.
  (void)write_file_replacing(path, integrity_manifest_text(manifest));
}

// Checks a skill that has no built-in files against the install's manifest.
std::optional<std::string> check_installed_skill(const fs::path& skills_dir, std::string_view name) {
  std::error_code code;
  const fs::path skill_md = skills_dir / std::string(name) / "SKILL.md";
  // This comes before the manifest is looked at, so an unknown name is reported as missing rather
  // than as tampered with.
  if (!fs::is_regular_file(skill_md, code) || code) return host_message("host.skillMissing");

  const fs::path manifest_path = skills_dir / std::string(kManifestName);
  const fs::file_status status = fs::symlink_status(manifest_path, code);
  if (code || status.type() == fs::file_type::not_found) return std::nullopt;
  if (status.type() != fs::file_type::regular) return tampered();
  std::string text;
  IntegrityManifest manifest;
  if (read_limited(manifest_path, kMaxManifestBytes, text, OpenMode::RegularOnly) ||
      read_integrity_manifest(text, manifest) || manifest.version != 1)
    return tampered();

  std::map<std::string, std::string> kept;
  for (const auto& [key, digest] : manifest.files)
    if (starts_with_skill(key, name)) kept.emplace(key, digest);
  // SKILL.md was found on disk above, so a manifest that does not list it cannot describe this
  // folder. It is refused before any file is read.
  if (!kept.contains(std::string(name) + "/SKILL.md")) return tampered();

  for (const auto& [key, digest] : kept) {
    // The key is text from a file. One like "cat/../x" begins with "cat/" and so gets past
    // starts_with_skill; it has to be judged as a path before it is joined.
    if (check_relative_path(key)) return tampered();
    std::string bytes;
    // No single skill file comes near the sheet limit; it only bounds memory.
    if (read_entry(join(skills_dir, key), 33'554'432, bytes)) return tampered();
    if (sha256_hex(bytes) != digest) return tampered();
  }

  // The loop above shows that each listed file is present and unchanged; the walk shows that
  // nothing else is there. An added cat/new.py leaves all listed digests right but makes the two
  // sets differ.
  std::set<std::string> walked;
  if (verify_skill(skills_dir, skills_dir / std::string(name), walked)) return tampered();
  std::set<std::string> expected;
  for (const auto& member : kept) expected.insert(member.first);
  if (walked != expected) return tampered();
  return std::nullopt;
}

// The built-in skill in `skills_dir`: as it is when it matches, else
// written afresh.
std::optional<std::string> ensure_skill(const fs::path& skills_dir, std::string_view name,
                                        std::span<const SkillFile> files) {
  if (skill_matches(skills_dir, name, files)) return std::nullopt;
  return install_skill(skills_dir, name, files);
}

}  // namespace

#ifndef TOVEL_HAVE_SKILLS
// The generated table was not part of this build: no skill is built in.
std::span<const SkillFile> builtin_skill_files() { return {}; }
#endif

// Keeps the table's order. An empty result is how resolve_skill_paths tells that a skill is not
// built in.
std::vector<SkillFile> skill_files(std::span<const SkillFile> table, std::string_view name) {
  std::vector<SkillFile> out;
  for (const SkillFile& file : table)
    if (starts_with_skill(file.path, name)) out.push_back(file);
  return out;
}

// The name becomes a folder name below the skills folder. With only ASCII letters, digits, '-' and
// '_' it can hold neither a slash nor a dot, so "..", "a/b" and the manifest's own file name are
// refused.
bool valid_skill_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> read_integrity_manifest(std::string_view text, IntegrityManifest& out) {
  json value;
  if (auto error = parse_json(text, value)) return error;
  // Filled as a local and moved out at the end, so `out` is unchanged when an error is returned.
  IntegrityManifest manifest;
  if (auto error =
          RecordReader(value, "IntegrityManifest").required("version", manifest.version).required("files", manifest.files).finish())
    return error;
  out = std::move(manifest);
  return std::nullopt;
}

std::string integrity_manifest_text(const IntegrityManifest& manifest) {
  ordered_json files = ordered_json::object();
  for (const auto& [path, digest] : manifest.files) files[path] = digest;  // std::map: byte order
  ordered_json value;
  value["version"] = manifest.version;
  value["files"] = std::move(files);
  return to_stored_text(value) + "\n";
}

// Adds the owner's write bit and leaves the other bits as they are. A failure is not reported, so
// callers must judge by the step that follows.
void clear_readonly(const fs::path& path) {
  std::error_code code;
  const fs::file_status status = fs::symlink_status(path, code);
  if (code || is_link(status) || status.type() == fs::file_type::not_found) return;
  // Not a link (checked above), so the mode change lands on the entry itself.
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, code);
}

std::optional<std::string> remove_tree(const fs::path& folder) {
  // Deleting a folder's entries needs write permission on the folder itself.
  const auto make_writable = [](const auto& self, const fs::path& path) -> void {
    std::error_code code;
    const fs::file_status status = fs::symlink_status(path, code);
    if (code || is_link(status)) return;
    // A folder is made writable before its entries are visited. Links were left out above, so the
    // walk stays inside the tree.
    clear_readonly(path);
    if (status.type() != fs::file_type::directory) return;
    fs::directory_iterator it(path, code);
    for (; !code && it != fs::directory_iterator(); it.increment(code)) self(self, it->path());
  };
  make_writable(make_writable, folder);
  std::error_code code;
  // remove_all deletes a link itself, not its target, and treats a missing folder as success.
  // Errors of the pass above were dropped, so this code alone decides the result.
  fs::remove_all(folder, code);
  if (code) return error_at(code, folder);
  return std::nullopt;
}

// Collects the regular files under `folder` into `paths`, spelled like the table's and the
// manifest's keys: <skills_dir>/cat/lib/a.py becomes "cat/lib/a.py". Subfolders are handled by
// recursion into the same set. Names and types are judged here, contents by the callers. After an
// error the set may be partly filled, so it must not be used.
std::optional<std::string> verify_skill(const fs::path& skills_dir, const fs::path& folder, std::set<std::string>& paths) {
  std::error_code code;
  fs::directory_iterator it(folder, code);
  if (code) return tampered();
  for (; it != fs::directory_iterator(); it.increment(code)) {
    if (code) return tampered();
    const std::string name = it->path().filename().native();
    if (!valid_utf8(name)) return tampered();
    if (skipped_name(name)) continue;
    const fs::file_status status = fs::symlink_status(it->path(), code);
    if (code || is_link(status)) return tampered();
    if (status.type() == fs::file_type::directory) {
      if (auto error = verify_skill(skills_dir, it->path(), paths)) return error;
      continue;
    }
    // Pipes, sockets and devices have no place in a skill and could block a reader.
    if (status.type() != fs::file_type::regular) return tampered();
    const fs::path relative = it->path().lexically_relative(skills_dir);
    if (relative.empty() || *relative.begin() == "..") return tampered();
    paths.insert(relative.generic_string());
  }
  // When increment fails, the iterator becomes the end iterator and the loop stops. Without this
  // test a half-read folder would pass as complete.
  if (code) return tampered();
  return std::nullopt;
}

bool skill_matches(const fs::path& skills_dir, std::string_view name, std::span<const SkillFile> files) {
  const fs::path folder = skills_dir / std::string(name);
  std::error_code code;
  // symlink_status does not follow links, so a link to a folder is no match even when its target
  // holds the right files.
  if (fs::symlink_status(folder, code).type() != fs::file_type::directory || code) return false;
  std::set<std::string> expected;
  for (const SkillFile& file : files) {
    std::string bytes;
    // One byte over the built-in size is enough to tell a longer file.
    if (read_entry(join(skills_dir, file.path), file.bytes.size(), bytes) || bytes != file.bytes) return false;
    expected.insert(std::string(file.path));
  }
  std::set<std::string> walked;
  // All table files were found equal, so this looks for extra ones. The table must not hold names
  // that skipped_name accepts: they would be expected but never walked, and the skill could not
  // match.
  if (verify_skill(skills_dir, folder, walked)) return false;
  return walked == expected;
}

// Replaces the skill as a whole: the old entry is removed, the table's files are written, the
// manifest is brought up to date, and then everything is read back. Removal must come first, or
// files left from before would show up as extras in the last check. After a failure midway the
// folder stays incomplete, and the next ensure_skill finds the mismatch and starts over.
std::optional<std::string> install_skill(const fs::path& skills_dir, std::string_view name,
                                         std::span<const SkillFile> files) {
  std::error_code code;
  fs::create_directories(skills_dir, code);
  if (code) return error_at(code, skills_dir);

  const fs::path folder = skills_dir / std::string(name);
  const fs::file_status status = fs::symlink_status(folder, code);
  // A missing entry can come back as not_found together with an error code. That is the normal
  // first install, so only other errors stop here.
  if (code && status.type() != fs::file_type::not_found) return error_at(code, folder);
  if (status.type() == fs::file_type::directory) {
    if (auto error = remove_tree(folder)) return error;
  } else if (status.type() != fs::file_type::not_found) {
    // A file or a link is one entry; a link goes without touching its target.
    clear_readonly(folder);
    fs::remove(folder, code);
    if (code) return error_at(code, folder);
  }

  for (const SkillFile& file : files) {
    const fs::path target = join(skills_dir, file.path);
    fs::create_directories(target.parent_path(), code);
    if (code) return error_at(code, target.parent_path());
    if (auto error = write_plain_file(target, file.bytes)) return error;
  }

  update_manifest(skills_dir, name, files);
  if (!skill_matches(skills_dir, name, files)) return tampered();
  return std::nullopt;
}

json skill_paths_json(const SkillPaths& paths) {
  return json{{"manifest", paths.manifest.string()},
              {"dataRoot", paths.data_root.string()},
              {"inbox", paths.inbox.string()}};
}

std::optional<std::string> resolve_skill_paths(const std::optional<fs::path>& install_dir, const fs::path& data_dir,
                                               std::string_view name, std::span<const SkillFile> table,
                                               SkillPaths& out) {
  if (!install_dir) return host_message("host.installMissing");
  if (!valid_skill_name(name)) return host_message("host.skillName");

  const fs::path skills_dir = *install_dir / "skills";
  const std::vector<SkillFile> files = skill_files(table, name);
  fs::path accepted = skills_dir;
  if (!files.empty()) {
    // The install folder's own error never reaches the user: it only sends
    // the skill to the data folder.
    if (ensure_skill(skills_dir, name, files)) {
      accepted = data_dir / "skills-factory";
      // The detailed error of this second try is dropped as well; the user gets the general text.
      if (ensure_skill(accepted, name, files)) return tampered();
    }
  } else if (auto error = check_installed_skill(skills_dir, name)) {
    return error;
  }

  // `out` is set only once a copy has been accepted, and its manifest path points into the folder
  // that passed, which may be the one under `data_dir`.
  out.manifest = accepted / std::string(name) / "SKILL.md";
  out.data_root = data_dir;
  out.inbox = data_dir / "inbox";
  return std::nullopt;
}

// The name comes from the call's arguments and is used in a path only after resolve_skill_paths
// has judged it. Its error text becomes the command's failure text.
CommandResult cmd_bundled_skill_paths(CommandCall& call) {
  State* state = call.app.try_state<State>();
  if (!state)
    return CommandResult::failure("state `State` is not managed for command `" + std::string(call.name) + "`");
  SkillPaths paths;
  if (auto error = resolve_skill_paths(install_folder(), state->data_dir, call.str("name"), builtin_skill_files(), paths))
    return CommandResult::failure(*error);
  return CommandResult::success(skill_paths_json(paths));
}

}  // namespace tovel
