#include "pets/zip_archive.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <memory>

namespace tovel {

struct ZipArchive {
  zip_t* archive = nullptr;
};

namespace {

ZipArchive* open_archive(const std::string& bytes, std::string& error) {
  zip_error_t why;
  zip_error_init(&why);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &why);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &why) : nullptr;
  if (!archive) {
    error = zip_error_strerror(&why);
    if (source) zip_source_free(source);
  }
  zip_error_fini(&why);
  return archive ? new ZipArchive{archive} : nullptr;
}

void close_archive(ZipArchive* archive) {
  if (archive && archive->archive) zip_discard(archive->archive);
  delete archive;
}

std::vector<std::string> entry_names(const ZipArchive& archive) {
  std::vector<std::string> out;
  const zip_int64_t count = zip_get_num_entries(archive.archive, 0);
  for (zip_int64_t i = 0; i < count; ++i)
    if (const char* name = zip_get_name(archive.archive, static_cast<zip_uint64_t>(i), 0)) out.emplace_back(name);
  return out;
}

ZipRead read_entry(ZipArchive& archive, const std::string& name, std::uint64_t limit, std::string& out,
                   std::string& error) {
  zip_t* zip = archive.archive;
  const zip_int64_t index = zip_name_locate(zip, name.c_str(), 0);
  if (index < 0) return ZipRead::Missing;
  const auto at = static_cast<zip_uint64_t>(index);
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, at, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX &&
      ((attributes >> 16) & S_IFMT) == S_IFLNK)
    return ZipRead::Link;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip, at, 0, &stat) != 0) return ZipRead::Missing;
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > limit) return ZipRead::TooLarge;

  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(zip, at, 0), zip_fclose);
  if (!file) return ZipRead::Missing;
  std::string bytes;
  const std::uint64_t cap = limit + 1;
  char buffer[65536];
  while (bytes.size() < cap) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, cap - bytes.size());
    const zip_int64_t got = zip_fread(file.get(), buffer, want);
    if (got < 0) {
      error = zip_error_strerror(zip_file_get_error(file.get()));
      return ZipRead::Failed;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  if (bytes.size() > limit) return ZipRead::TooLarge;
  out = std::move(bytes);
  return ZipRead::Ok;
}

std::optional<std::string> write_archive(const std::vector<PackageEntry>& entries, std::string& out) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
  }
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> owned(buffer, zip_source_free);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
  }
  zip_error_fini(&error);
  // zip_close would otherwise free the buffer holding the result.
  zip_source_keep(buffer);

  auto fail = [archive] {
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    return text;
  };
  for (const PackageEntry& entry : entries) {
    zip_source_t* data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    if (!data) return fail();
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      return fail();
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive, at, 0x0000, 0x0021, 0) != 0)
      return fail();
  }
  if (zip_close(archive) != 0) return fail();

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(buffer, &stat) != 0 || zip_source_open(buffer) != 0)
    return std::string(zip_error_strerror(zip_source_error(buffer)));
  out.assign(static_cast<std::size_t>(stat.size), '\0');
  const zip_int64_t got = zip_source_read(buffer, out.data(), stat.size);
  zip_source_close(buffer);
  if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size)
    return std::string(zip_error_strerror(zip_source_error(buffer)));
  return std::nullopt;
}

const ZipFunctions kFunctions{&open_archive, &close_archive, &entry_names, &read_entry, &write_archive};

}  // namespace

// Linked into the tests; the program's own is zip_module.cpp's.
const ZipFunctions* zip_functions(std::string&) { return &kFunctions; }

}  // namespace tovel

extern "C" [[gnu::visibility("default"), gnu::used]] const tovel::ZipFunctions* tovel_pet_archive_functions() {
  return &tovel::kFunctions;
}
