#include "platform/modules.hpp"

#include "platform/paths.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace tovel {

void* module_entry(const std::string& name, const char* entry, std::string& error) {
  static std::mutex mutex;
  static std::map<std::string, void*> loaded;
  std::lock_guard hold(mutex);
  void*& handle = loaded[name];
  if (!handle) {
    const auto folder = install_folder();
    if (!folder) {
      error = "the program's folder cannot be found";
      return nullptr;
    }
    const std::string path = (*folder / "modules" / ("lib" + name + ".so")).string();
    // Every symbol bound now: a module that does not fit the program fails
    // here, not at some later call.
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      error = why ? why : "cannot load " + path;
      return nullptr;
    }
  }
  ::dlerror();
  void* found = ::dlsym(handle, entry);
  if (!found) {
    const char* why = ::dlerror();
    error = why ? why : std::string(entry) + " is not in the module " + name;
  }
  return found;
}

}  // namespace tovel
