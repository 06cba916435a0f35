// JSON texts for the tests of the strict readers.
#pragma once

#include <string>

namespace tovel::fixtures {

// `levels` arrays, each the only element of the one around it: "[[[]]]".
inline std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace tovel::fixtures
