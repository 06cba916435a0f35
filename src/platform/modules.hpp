// The program's own modules, in modules/ beside the executable: parts whose
// libraries cost memory from the moment they load, taken in when their
// feature is first used and kept until the program ends.
#pragma once

#include <string>

namespace tovel {

// The address of `entry` in modules/lib<name>.so, loading the module on the
// first call; nothing, with the reason in `error`, when it cannot be had.
// The modules take the program's functions they call from the executable,
// which names them for that (see CMakeLists.txt). Any thread.
void* module_entry(const std::string& name, const char* entry, std::string& error);

// The table of functions that the module's `entry` hands out, on the same
// terms.
template <class Functions>
const Functions* module_functions(const std::string& name, const char* entry, std::string& error) {
  using Entry = const Functions* (*)();
  auto found = reinterpret_cast<Entry>(module_entry(name, entry, error));
  return found ? found() : nullptr;
}

}  // namespace tovel
