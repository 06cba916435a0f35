// The recognition engine, loaded at the first reading. Linked into the
// program, Tesseract brought twenty-one libraries with it (a URL fetcher,
// GnuTLS and PKCS#11 for its RTMP and LDAP, an OpenMP runtime, the picture
// formats of Leptonica), whose start-up code ran in every run and kept 5 MB
// of the program's memory, for a snip most runs never take. The module stays
// loaded once a reading has needed it.
#include "platform/ocr.hpp"
#include "platform/ocr_module.hpp"
#include "platform/paths.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

namespace tovel {
namespace {

std::atomic<const OcrModule*> loaded{nullptr};

// The module beside the program, or null, said once on the error stream.
const OcrModule* load_module() {
  const std::optional<std::filesystem::path> folder = install_folder();
  const std::filesystem::path file = folder ? *folder / kOcrModuleFile : std::filesystem::path(kOcrModuleFile);
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "Tovel: text recognition cannot be loaded: %s\n", ::dlerror());
    return nullptr;
  }
  using Entry = const OcrModule* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kOcrModuleEntry));
  if (!entry) {
    std::fprintf(stderr, "Tovel: text recognition cannot be loaded: %s has no %s\n", file.c_str(), kOcrModuleEntry);
    return nullptr;
  }
  return entry();
}

const OcrModule* module() {
  static std::once_flag once;
  std::call_once(once, [] { loaded.store(load_module(), std::memory_order_release); });
  return loaded.load(std::memory_order_acquire);
}

}  // namespace

std::optional<std::string> ocr_recognize(std::string_view image, std::string_view interface_language,
                                         std::vector<OcrEngineLine>& out) {
  out.clear();
  const OcrModule* engine = module();
  if (!engine) return std::string("recognize");
  return engine->recognize(image, interface_language, out);
}

// Nothing can be reading before the module is loaded; loading it here would
// cost a quit what the first reading was spared.
void ocr_cancel_running() {
  if (const OcrModule* engine = loaded.load(std::memory_order_acquire)) engine->cancel_running();
}

}  // namespace tovel
