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
  if (!loaded && failed.empty()) loaded = module_functions<ZipFunctions>(kZipModule, kZipEntry, failed);
  if (!loaded) error = failed;
  return loaded;
}

}  // namespace tovel
