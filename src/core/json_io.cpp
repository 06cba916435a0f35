#include "core/json_io.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace tovel {
namespace {

// Builds the value of a parse through nlohmann's SAX interface, which is the
// one place that still sees a key repeated within an object and the nesting
// depth as it grows.
template <class J>
class StrictBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  StrictBuilder(J& root, const ParseOptions& options) : root_(root), options_(options) {}

  const std::string& error() const { return error_; }

  bool null() { return place(J(nullptr)) != nullptr; }
  bool boolean(bool value) { return place(J(value)) != nullptr; }
  bool number_integer(number_integer_t value) { return place(J(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return place(J(value)) != nullptr; }
  bool number_float(number_float_t value, const string_t&) { return place(J(value)) != nullptr; }
  bool string(string_t& value) { return place(J(std::move(value))) != nullptr; }
  bool binary(binary_t& value) { return place(J::binary(std::move(value))) != nullptr; }

  bool start_object(std::size_t) { return open(J::object()); }
  bool start_array(std::size_t) { return open(J::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    Level& level = levels_.back();
    J& object = *level.value;
    if (level.refuse_duplicates && object.contains(key)) {
      error_ = duplicate_field(key);
      return false;
    }
    if (options_.refuse_duplicates_in) member_key_ = key;
    slot_ = &object[key];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    error_ = json_error_text(error);
    return false;
  }

 private:
  struct Level {
    J* value;
    bool in_member;  // the container is an object member, so its key is on path_
    bool refuse_duplicates;
  };

  // Puts a finished or freshly opened value where the text has it.
  J* place(J&& value) {
    if (levels_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    J& parent = *levels_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool open(J&& container) {
    if (options_.max_depth != 0 && levels_.size() >= options_.max_depth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    const bool in_member = !levels_.empty() && levels_.back().value->is_object();
    const bool object = container.is_object();
    J* value = place(std::move(container));
    if (in_member && options_.refuse_duplicates_in) path_.push_back(std::move(member_key_));
    bool refuse = false;
    if (object)
      refuse = options_.refuse_duplicates_in ? options_.refuse_duplicates_in(path_) : options_.refuse_duplicate_keys;
    levels_.push_back(Level{value, in_member, refuse});
    return true;
  }

  bool close() {
    if (levels_.back().in_member && options_.refuse_duplicates_in) path_.pop_back();
    levels_.pop_back();
    return true;
  }

  J& root_;
  const ParseOptions& options_;
  std::vector<Level> levels_;
  std::vector<std::string> path_;
  std::string member_key_;
  J* slot_ = nullptr;
  std::string error_;
};

template <class J>
ReadError parse_strict(std::string_view text, J& out, const ParseOptions& options) {
  if (!options.allow_bom && text.starts_with("\xEF\xBB\xBF"))
    return std::string("byte-order mark before the value at line 1, column 1");
  J value;
  StrictBuilder<J> builder(value, options);
  if (!J::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false))
    return builder.error().empty() ? std::string("malformed JSON text") : builder.error();
  out = std::move(value);
  return std::nullopt;
}

template <class J>
std::string stored_text(const J& value) {
  return value.dump(2, ' ', false, J::error_handler_t::strict);
}

// Reads an integer of type T, refusing fractions and values outside T.
template <class T>
ReadError read_integer(const json& value, T& out, std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value(value, expected);
    out = static_cast<T>(number);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          number > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return invalid_value(value, expected);
    } else {
      if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max())
        return invalid_value(value, expected);
    }
    out = static_cast<T>(number);
    return std::nullopt;
  }
  return invalid_type(value, expected);
}

}  // namespace

ReadError parse_json(std::string_view text, json& out, const ParseOptions& options) {
  return parse_strict(text, out, options);
}

ReadError parse_json(std::string_view text, ordered_json& out, const ParseOptions& options) {
  return parse_strict(text, out, options);
}

std::string to_stored_text(const ordered_json& value) { return stored_text(value); }
std::string to_stored_text(const json& value) { return stored_text(value); }

std::string json_error_text(const nlohmann::json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::string describe_found(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
  }
  return "unknown value";
}

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& found, std::string_view expected) {
  return "invalid value: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  std::string text = "unknown field `" + std::string(key) + "`, ";
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  switch (expected.size()) {
    case 0:
      return text + "there are no fields";
    case 1:
      return text + "expected " + quoted(expected[0]);
    case 2:
      return text + "expected " + quoted(expected[0]) + " or " + quoted(expected[1]);
    default:
      text += "expected one of ";
      for (std::size_t i = 0; i < expected.size(); ++i) text += (i ? ", " : "") + quoted(expected[i]);
      return text;
  }
}

ReadError read_value(const json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get_ref<const std::string&>();
  return std::nullopt;
}

ReadError read_value(const json& value, bool& out) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

ReadError read_value(const json& value, std::int64_t& out) { return read_integer(value, out, "i64"); }
ReadError read_value(const json& value, std::int32_t& out) { return read_integer(value, out, "i32"); }
ReadError read_value(const json& value, std::uint64_t& out) { return read_integer(value, out, "u64"); }
ReadError read_value(const json& value, std::uint32_t& out) { return read_integer(value, out, "u32"); }
ReadError read_value(const json& value, std::uint8_t& out) { return read_integer(value, out, "u8"); }

ReadError read_value(const json& value, double& out) {
  if (!value.is_number()) return invalid_type(value, "f64");
  out = value.get<double>();
  return std::nullopt;
}

ReadError read_value(const json& value, json& out) {
  out = value;
  return std::nullopt;
}

namespace {
thread_local int page_scopes = 0;
thread_local int open_readers = 0;  // records being read on this thread, the nested ones included
}  // namespace

RecordReader::PageScope::PageScope() { ++page_scopes; }
RecordReader::PageScope::~PageScope() { --page_scopes; }

RecordReader::RecordReader(const json& value, std::string_view record, Unknown unknown)
    : value_(value),
      record_("struct " + std::string(record)),
      unknown_(unknown),
      from_page_(page_scopes > 0 && open_readers == 0) {
  ++open_readers;
  if (!value.is_object() && (!value.is_array() || from_page_)) error_ = invalid_type(value, record_);
}

RecordReader::~RecordReader() { --open_readers; }

// The value that field `key` reads, or null when the field is absent or an
// earlier read failed.
const json* RecordReader::take(std::string_view key, bool required) {
  const std::size_t index = fields_.size();
  fields_.push_back(key);
  if (error_ || short_at_) return nullptr;
  if (value_.is_array()) {
    if (index < value_.size()) return &value_[index];
    if (required) short_at_ = index;
    return nullptr;
  }
  auto found = value_.find(key);
  if (found != value_.end()) return &*found;
  if (required) error_ = missing_field(key);
  return nullptr;
}

void RecordReader::keep(ReadError error) {
  if (!error_ && error) error_ = std::move(error);
}

ReadError RecordReader::finish() {
  if (error_) return error_;
  if (short_at_) {
    const std::size_t count = fields_.size();
    return invalid_length(*short_at_, record_ + " with " + std::to_string(count) + (count == 1 ? " element" : " elements"));
  }
  if (value_.is_array()) {
    if (value_.size() > fields_.size()) return invalid_length(value_.size(), "fewer elements in array");
    return std::nullopt;
  }
  auto known = [this](const std::string& key) { return std::find(fields_.begin(), fields_.end(), key) != fields_.end(); };
  if (unknown_ == Unknown::Refuse) {
    for (auto member = value_.begin(); member != value_.end(); ++member)
      if (!known(member.key())) return unknown_field(member.key(), fields_);
  }
  if (from_page_ && !value_.empty()) {
    bool any_known = false;
    for (auto member = value_.begin(); member != value_.end() && !any_known; ++member) any_known = known(member.key());
    if (!any_known) return unknown_field(value_.begin().key(), fields_);
  }
  return std::nullopt;
}

}  // namespace tovel
