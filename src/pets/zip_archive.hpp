// ZIP archives in memory, for pet packages: reading an imported one entry
// by entry within limits, and writing an exported one. The program takes
// them from a module of its own, loaded on the first import or export of an
// archive (zip_module.cpp): libzip loads the whole TLS library with it, for
// archives with passwords, some 1.5 MB that a program that never touches a
// package never needs. The tests link them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

struct ZipArchive;

struct PackageEntry {
  std::string name;
  std::string bytes;
};

enum class ZipRead {
  Ok,
  Missing,   // no such entry, or it cannot be opened
  Link,      // a symbolic link, which a package never holds
  TooLarge,  // over the limit, by its declared size or by what it inflates to
  Failed,    // the archive's own error, in the text
};

struct ZipFunctions {
  // The archive over `bytes`, which must outlive it; nothing, with the
  // library's reason, when they are no archive.
  ZipArchive* (*open)(const std::string& bytes, std::string& error);
  void (*close)(ZipArchive* archive);
  std::vector<std::string> (*names)(const ZipArchive& archive);
  // The entry `name` into `out`. Its declared size is checked before
  // anything is inflated, and no more than limit + 1 bytes are ever
  // inflated, whatever the archive claims.
  ZipRead (*read)(ZipArchive& archive, const std::string& name, std::uint64_t limit, std::string& out,
                  std::string& error);
  // The whole archive, every entry deflated and dated 1980-01-01 00:00:00,
  // so that the same entries always give the same bytes; else the reason.
  std::optional<std::string> (*write)(const std::vector<PackageEntry>& entries, std::string& out);
};
inline constexpr const char* kZipModule = "tovel_pet_archive";
inline constexpr const char* kZipEntry = "tovel_pet_archive_functions";

// The functions, or nothing with the reason they cannot be had. Any thread.
const ZipFunctions* zip_functions(std::string& error);

}  // namespace tovel
