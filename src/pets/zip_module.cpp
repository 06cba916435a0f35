// The program's side of the ZIP archives: their functions taken from the
// archives' module on first use (zip_archive.hpp says why).
#include "pets/zip_archive.hpp"

#include "platform/modules.hpp"

#include <mutex>

namespace tovel {

const ZipFunctions* zip_functions(std::string& error) {
  static std::mutex mutex;
  static const ZipFunctions* loaded = nullptr;
  static std::string failed;
  std::lock_guard hold(mutex);
  if (!loaded && failed.empty()) {
    using Entry = const ZipFunctions* (*)();
    if (auto entry = reinterpret_cast<Entry>(module_entry(kZipModule, kZipEntry, failed))) loaded = entry();
    if (!loaded && failed.empty()) failed = "the archive module gave no functions";
  }
  if (!loaded) error = failed;
  return loaded;
}

}  // namespace tovel
