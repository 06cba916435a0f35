// The document library's read side: the database index.sqlite3 in the
// library folder, the list of documents, and what the assistant sees of
// them (the catalogue text, search and reading of sections). The library
// folder and the database come into being with the first use.
#pragma once

#include "brain/client.hpp"
#include "core/database.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// One document of the list.
struct DocumentRow {
  std::int64_t id = 0;
  std::string name;
  std::string note;
  std::int64_t sections = 0;
};

// One section handed to the assistant.
struct DocumentSection {
  std::int64_t file = 0;
  std::string name;
  std::int64_t section = 0;
  std::string text;
};

json to_json_value(const DocumentRow& row);
json to_json_value(const DocumentSection& section);

// Creates the library folder when missing and opens its database with the
// schema in place. Each operation opens its own connection.
std::optional<std::string> open_document_index(const std::filesystem::path& library_dir, Database& out);

// Every document, newest first.
std::optional<std::string> load_document_list(const std::filesystem::path& library_dir, std::vector<DocumentRow>& out);

// The short text that tells the assistant which documents exist.
std::optional<std::string> document_catalog(const std::filesystem::path& library_dir, std::string& out);

// At most five sections that match the words of `query`.
std::optional<std::string> search_documents(const std::filesystem::path& library_dir, std::string_view query,
                                            std::vector<DocumentSection>& out);

// Up to `count` (1 to 5) consecutive sections of one document from section
// number `section` on.
std::optional<std::string> read_document_sections(const std::filesystem::path& library_dir, std::int64_t file,
                                                  std::int64_t section, std::int64_t count,
                                                  std::vector<DocumentSection>& out);

// The side-car's host.library_search and host.library_read, once the
// dispatcher has checked the conversation.
BrainResult library_search_request(const std::filesystem::path& library_dir, const json& params);
BrainResult library_read_request(const std::filesystem::path& library_dir, const json& params);

}  // namespace tovel
