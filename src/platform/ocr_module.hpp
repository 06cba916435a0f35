// What the recognition module, loaded at the first reading, hands the
// program: ocr.hpp's two engine calls. Both sides are built together, so the
// module's functions take the program's own types.
#pragma once

#include "platform/ocr.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct OcrModule {
  std::optional<std::string> (*recognize)(std::string_view image, std::string_view interface_language,
                                          std::vector<OcrEngineLine>& out);
  void (*cancel_running)();
};

// The module's file, beside the program, and the function that gives its
// OcrModule.
inline constexpr const char* kOcrModuleFile = "tovel-ocr.so";
inline constexpr const char* kOcrModuleEntry = "tovel_ocr_module";

}  // namespace tovel
