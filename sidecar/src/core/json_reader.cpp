#include "core/json_reader.hpp"

namespace sidecar {

namespace {

// Whether brackets outside strings nest deeper than `limit` somewhere in
// `text`. For any text the parser accepts this is the depth of its value;
// broken text is left to the parser.
bool json_text_nests_deeper(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

JsonRead read_json(std::string_view text, std::size_t max_depth) {
  JsonRead read;
  if (json_text_nests_deeper(text, max_depth)) {
    read.too_deep = true;
    return read;
  }
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return read;
  read.value = std::move(value);
  read.ok = true;
  return read;
}

bool flag_of(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return false;
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace sidecar
