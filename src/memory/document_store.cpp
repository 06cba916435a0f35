#include "memory/document_store.hpp"

#include "memory/document_library.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "pets/assets.hpp"
#include "core/text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace tovel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNameLimit = 250;
constexpr std::size_t kSectionChars = 1000;
constexpr const char* kKinds[] = {"txt", "md", "pdf", "docx", "html"};

std::string os_failure(const fs::path& path) { return os_error_text(errno) + " at path " + quoted_path(path); }

// Writes `bytes` to a new file `target` through a temporary file, never
// replacing a file that another import put there meanwhile: copies are
// named by their digest, so an existing one holds the same bytes.
std::optional<std::string> write_object_copy(const fs::path& target, std::string_view bytes) {
  fs::path temp;
  int fd = -1;
  if (auto failure = create_temp_file(target.parent_path(), fd, temp)) return failure;
  std::optional<std::string> failure;
  for (std::size_t done = 0; done < bytes.size() && !failure;) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) failure = os_failure(temp);
    else done += static_cast<std::size_t>(wrote);
  }
  if (!failure && ::fsync(fd) != 0) failure = os_failure(temp);
  if (::close(fd) != 0 && !failure) failure = os_failure(temp);
  if (!failure && ::link(temp.c_str(), target.c_str()) != 0 && errno != EEXIST) failure = os_failure(target);
  ::unlink(temp.c_str());
  return failure;
}

std::optional<std::string> store_object(const fs::path& library_dir, const std::string& object,
                                        std::string_view bytes) {
  const fs::path objects = library_dir / "objects";
  std::error_code error;
  fs::create_directories(objects, error);
  if (error) return os_error_text(error.value()) + " at path " + quoted_path(objects);
  if (fs::is_regular_file(fs::symlink_status(objects / object, error))) return std::nullopt;
  return write_object_copy(objects / object, bytes);
}

// The sections of `text`: consecutive runs of 1000 characters, numbered
// from 1, cut with no regard for words or lines.
std::optional<std::string> insert_sections(Database& db, std::int64_t file, std::string_view text) {
  Statement insert;
  if (auto error = db.prepare("INSERT INTO chunks(file,section,text) VALUES(?,?,?)", insert)) return error;
  std::int64_t section = 0;
  while (!text.empty()) {
    const std::string_view piece = first_scalars(text, kSectionChars);
    insert.reset();
    insert.bind_int(1, file).bind_int(2, ++section).bind_text(3, piece);
    if (auto error = insert.run()) return error;
    text.remove_prefix(piece.size());
  }
  return std::nullopt;
}

// Points the row `id` at the new name, note and copy when it still exists;
// `found` tells whether it did, `old_object` what it named before.
std::optional<std::string> replace_row(Database& db, std::int64_t id, std::string_view name, std::string_view note,
                                       const std::string& object, bool& found, std::string& old_object) {
  Statement read;
  if (db.prepare("SELECT object,note FROM files WHERE id=?", read)) return std::nullopt;
  read.bind_int(1, id);
  bool has_row = false;
  if (read.step(has_row) || !has_row) return std::nullopt;
  old_object = read.column_text(0);
  const std::string kept_note = note.empty() ? read.column_text(1) : std::string(note);
  Statement clear;
  if (auto error = db.prepare("DELETE FROM chunks WHERE file=?", clear)) return error;
  clear.bind_int(1, id);
  if (auto error = clear.run()) return error;
  Statement update;
  if (auto error = db.prepare("UPDATE files SET name=?,note=?,object=? WHERE id=?", update)) return error;
  update.bind_text(1, name).bind_text(2, kept_note).bind_text(3, object).bind_int(4, id);
  if (auto error = update.run()) return error;
  found = true;
  return std::nullopt;
}

std::optional<std::string> insert_row(Database& db, std::string_view name, std::string_view note,
                                      const std::string& object, std::int64_t& id) {
  Statement insert;
  if (auto error = db.prepare("INSERT INTO files(name,note,object) VALUES(?,?,?)", insert)) return error;
  insert.bind_text(1, name).bind_text(2, note).bind_text(3, object);
  if (auto error = insert.run()) return error;
  id = db.last_insert_id();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> document_kind(std::string_view name, std::string& kind) {
  const auto refuse = [] { return host_message("host.docTypes"); };
  if (name.empty() || scalar_count(name) > kNameLimit) return refuse();
  if (name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) return refuse();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return refuse();
  // Only ASCII letters can lower-case into one of the accepted kinds, so
  // ASCII folding decides the same as full Unicode case mapping here.
  std::string extension(name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* accepted : kKinds) {
    if (extension != accepted) continue;
    kind = extension;
    return std::nullopt;
  }
  return refuse();
}

std::optional<std::string> store_document(const fs::path& library_dir, std::optional<std::int64_t> replace_id,
                                          std::string_view name, std::string_view note, std::string_view bytes,
                                          std::string_view text, std::int64_t& id) {
  std::string kind;
  if (auto refused = document_kind(name, kind)) return refused;
  if (trim_white_space(text).empty()) return host_message(kind == "pdf" ? "library.pdfImages" : "library.noText");
  if (bytes.size() > kDocumentFileLimit || text.size() > kDocumentTextLimit || scalar_count(note) > kDocumentNoteLimit)
    return host_message("host.docLimits");

  Database db;
  if (auto error = open_document_index(library_dir, db)) return error;
  const std::string object = sha256_hex(bytes) + "." + kind;
  std::string old_object;
  bool old_unused = false;
  std::int64_t stored = 0;
  auto failure = transaction_immediate(db, [&]() -> std::optional<std::string> {
    if (auto error = store_object(library_dir, object, bytes)) return error;
    bool replaced = false;
    if (replace_id) {
      if (auto error = replace_row(db, *replace_id, name, note, object, replaced, old_object)) return error;
      if (replaced) stored = *replace_id;
    }
    if (!replaced)
      if (auto error = insert_row(db, name, note, object, stored)) return error;
    if (auto error = insert_sections(db, stored, text)) return error;
    if (!old_object.empty() && old_object != object) return document_object_unused(db, old_object, old_unused);
    return std::nullopt;
  });
  if (failure) return failure;
  if (old_unused) remove_document_object(library_dir / "objects", old_object);
  id = stored;
  return std::nullopt;
}

std::optional<std::string> delete_document(const fs::path& library_dir, std::int64_t id) {
  Database db;
  if (auto error = open_document_index(library_dir, db)) return error;
  std::string object;
  bool unused = false;
  auto failure = transaction_immediate(db, [&]() -> std::optional<std::string> {
    Statement read;
    if (auto error = db.prepare("SELECT object FROM files WHERE id=?", read)) return error;
    read.bind_int(1, id);
    bool has_row = false;
    if (auto error = read.step(has_row)) return error;
    if (!has_row) return host_message("host.docMissing");
    object = read.column_text(0);
    for (const char* sql : {"DELETE FROM chunks WHERE file=?", "DELETE FROM files WHERE id=?"}) {
      Statement remove;
      if (auto error = db.prepare(sql, remove)) return error;
      remove.bind_int(1, id);
      if (auto error = remove.run()) return error;
    }
    return document_object_unused(db, object, unused);
  });
  if (failure) return failure;
  if (unused) remove_document_object(library_dir / "objects", object);
  return std::nullopt;
}

std::optional<std::string> set_document_note(const fs::path& library_dir, std::int64_t id, std::string_view note) {
  if (scalar_count(note) > kDocumentNoteLimit) return host_message("host.noteTooLong");
  if (contains_nul(note)) return host_message("host.textNul");
  Database db;
  if (auto error = open_document_index(library_dir, db)) return error;
  Statement update;
  if (auto error = db.prepare("UPDATE files SET note=? WHERE id=?", update)) return error;
  update.bind_text(1, note).bind_int(2, id);
  return update.run();
}

std::optional<std::string> document_object_unused(Database& db, std::string_view object, bool& unused) {
  Statement count;
  if (auto error = db.prepare("SELECT count(*)=0 FROM files WHERE object=?", count)) return error;
  count.bind_text(1, object);
  bool has_row = false;
  if (auto error = count.step(has_row)) return error;
  unused = has_row && count.column_int(0) != 0;
  return std::nullopt;
}

void remove_document_object(const fs::path& objects_dir, std::string_view object) {
  if (object.empty() || object == "." || object == "..") return;
  if (object.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) return;
  const fs::path path = objects_dir / std::string(object);
  std::error_code error;
  if (fs::is_regular_file(fs::symlink_status(path, error))) fs::remove(path, error);
}

}  // namespace tovel
