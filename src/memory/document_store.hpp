// The document library's write side: importing and replacing a document,
// deleting it, setting its note, and the store of file copies under
// objects/ in the library folder. Every operation opens its own connection
// (open_document_index); writers are serialised by SQLite alone.
#pragma once

#include "core/database.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// Library limits, in bytes (files, texts) and characters (notes).
inline constexpr std::uint64_t kDocumentFileLimit = 20'971'520;
inline constexpr std::uint64_t kDocumentTextLimit = 33'554'432;
inline constexpr std::size_t kDocumentNoteLimit = 400;

// The kind of a file name ("txt", "md", "pdf", "docx" or "html"), else
// host.docTypes.
std::optional<std::string> document_kind(std::string_view name, std::string& kind);

// Imports a document, or replaces the one with `replace_id` when it still
// exists (an empty note keeps the old one); `id` is the stored document's.
std::optional<std::string> store_document(const std::filesystem::path& library_dir,
                                          std::optional<std::int64_t> replace_id, std::string_view name,
                                          std::string_view note, std::string_view bytes, std::string_view text,
                                          std::int64_t& id);

// Deletes a document with its sections, and its copy when no other row
// names it; host.docMissing for an id without a row.
std::optional<std::string> delete_document(const std::filesystem::path& library_dir, std::int64_t id);

// Sets a document's note exactly as given; an unknown id changes nothing.
std::optional<std::string> set_document_note(const std::filesystem::path& library_dir, std::int64_t id,
                                             std::string_view note);

// True when no document names the copy `object`.
std::optional<std::string> document_object_unused(Database& db, std::string_view object, bool& unused);

// Deletes the copy `object` from `objects_dir` when it is a regular file
// there; names that could leave the folder are ignored. Never fails.
void remove_document_object(const std::filesystem::path& objects_dir, std::string_view object);

}  // namespace tovel
