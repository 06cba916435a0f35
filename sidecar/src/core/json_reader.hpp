// The one reader of JSON texts in the side-car: the host's lines and
// everything that comes from outside (model services, tool servers and
// programs, search and speech services, the model's own text) go through
// it. Nesting is limited before anything is built, so that no copy,
// comparison or print of a value read here recurses deeper than the limit.
#pragma once

#include "core/limits.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace sidecar {

// What read_json made of a text.
struct JsonRead {
  nlohmann::json value;   // null unless `ok`
  bool ok = false;
  bool too_deep = false;  // refused for its nesting alone, before parsing
};

// Reads `text` as exactly one JSON value with only whitespace around it.
// Text that is not UTF-8, or that nests deeper than `max_depth`, fails.
JsonRead read_json(std::string_view text, std::size_t max_depth = limits::kNestingDepth);

// Whether `object[key]` is the boolean true; false for anything else.
bool flag_of(const nlohmann::json& object, const char* key);

}  // namespace sidecar
