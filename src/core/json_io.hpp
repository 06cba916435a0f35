// The host's one JSON module: strict parsing of stored and received texts,
// the stored text form, and the readers that turn JSON values into typed
// values with the same reason texts everywhere (command arguments, records of
// files, records of the side-car).
//
// Reasons follow one style: "invalid type: {found}, expected {wanted}",
// "invalid value: {found}, expected {wanted}", "missing field `{key}`",
// "duplicate field `{key}`", "unknown field `{key}`, expected ...",
// "invalid length {n}, expected {wanted}". Found values read like
// `string "x"`, `integer \`-1\``, `floating point \`3.5\``, `boolean \`true\``,
// `null`, `sequence`, `map`; wanted types like `a string`, `a boolean`, `i64`,
// `u64`, `u32`, `u8`, `f64`, `a sequence`, `a map`, `struct Settings`.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// A reader's verdict: nothing when the value was read, else the reason.
using ReadError = std::optional<std::string>;

// ---- Text to value ----

struct ParseOptions {
  bool allow_bom = false;
  // Levels of arrays and objects, the outermost counting as one; deeper
  // texts fail. 0: no limit.
  std::size_t max_depth = 127;
  // A key that occurs twice in one object fails the parse; when allowed, the
  // last occurrence wins.
  bool refuse_duplicate_keys = true;
  // When set, it decides per object instead of refuse_duplicate_keys. `path`
  // holds the member keys that lead to the object (array levels leave no
  // trace), so a record can refuse repeated fields while the maps inside it
  // keep their last value.
  std::function<bool(const std::vector<std::string>& path)> refuse_duplicates_in;
};

// Parses `text` as exactly one JSON value with nothing but blanks, tabs,
// carriage returns and line feeds around it; no comments. `out` is set only
// on success.
ReadError parse_json(std::string_view text, json& out, const ParseOptions& options = {});
ReadError parse_json(std::string_view text, ordered_json& out, const ParseOptions& options = {});

// ---- Value to text ----

// The stored form: two-space indent, one member or element per line, `{}` and
// `[]` when empty, no line break at the end, non-ASCII text as itself and
// control characters as short escapes or \u00xx. Throws
// nlohmann::json::type_error when a string is not valid UTF-8.
std::string to_stored_text(const ordered_json& value);
std::string to_stored_text(const json& value);

// nlohmann's message without its "[json.exception.kind.N] " tag.
std::string json_error_text(const nlohmann::json::exception& error);

// ---- Reasons ----

std::string describe_found(const json& value);
std::string invalid_type(const json& found, std::string_view expected);
std::string invalid_value(const json& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);

// ---- Values ----
// Each reader leaves `out` unspecified on failure.

ReadError read_value(const json& value, std::string& out);
ReadError read_value(const json& value, bool& out);
ReadError read_value(const json& value, std::int64_t& out);
ReadError read_value(const json& value, std::int32_t& out);
ReadError read_value(const json& value, std::uint64_t& out);
ReadError read_value(const json& value, std::uint32_t& out);
ReadError read_value(const json& value, std::uint8_t& out);
ReadError read_value(const json& value, double& out);
ReadError read_value(const json& value, json& out);  // any value, as it came

template <class T>
ReadError read_value(const json& value, std::optional<T>& out);
template <class T, class A>
ReadError read_value(const json& value, std::vector<T, A>& out);
template <class T, class C, class A>
ReadError read_value(const json& value, std::map<std::string, T, C, A>& out);

// null reads as absent; anything else as a T.
template <class T>
ReadError read_value(const json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T item{};
  if (auto error = read_value(value, item)) return error;
  out = std::move(item);
  return std::nullopt;
}

// An array whose every element is a T; fails at the first bad element.
template <class T, class A>
ReadError read_value(const json& value, std::vector<T, A>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  out.clear();
  out.reserve(value.size());
  for (const json& element : value) {
    T item{};
    if (auto error = read_value(element, item)) return error;
    out.push_back(std::move(item));
  }
  return std::nullopt;
}

// An object whose every member value is a T.
template <class T, class C, class A>
ReadError read_value(const json& value, std::map<std::string, T, C, A>& out) {
  if (!value.is_object()) return invalid_type(value, "a map");
  out.clear();
  for (auto member = value.begin(); member != value.end(); ++member) {
    T item{};
    if (auto error = read_value(*member, item)) return error;
    out.insert_or_assign(member.key(), std::move(item));
  }
  return std::nullopt;
}

// ---- Records ----

// Reads one record, field by field in declaration order. The value is an
// object read by key, or the array form, whose elements fill the fields in
// declaration order. The first failure sticks and later reads do nothing;
// finish() gives it. A record's reader is then a plain function:
//
//   ReadError read_value(const json& value, HomeCard& out) {
//     return RecordReader(value, "HomeCard").required("id", out.id).finish();
//   }
//
// Fields of records are read through the read_value overloads above, and a
// record type gets its own read_value overload next to it, so arrays and
// maps of records need nothing more.
class RecordReader {
 public:
  // While one lives on a thread, the outermost record read there is read as
  // a page must send a record that replaces a stored one whole: as an object
  // only (the array form is refused), and an object with keys must have at
  // least one of the record's fields among them. Without it a page's typo or
  // garbage, `[]` or {"sizee": 300}, would read as the defaults and silently
  // reset what the user had set. Other unknown keys stay skipped: pages send
  // back the views they were given, which carry more than the record.
  class PageScope {
   public:
    PageScope();
    ~PageScope();
    PageScope(const PageScope&) = delete;
    PageScope& operator=(const PageScope&) = delete;
  };

  // What happens to object keys that no field reads.
  enum class Unknown { Skip, Refuse };

  RecordReader(const json& value, std::string_view record, Unknown unknown = Unknown::Skip);
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // A field that must be there: absent fails with "missing field".
  template <class T>
  RecordReader& required(std::string_view key, T& out) {
    if (const json* found = take(key, true)) keep(read_value(*found, out));
    return *this;
  }
  // A field that may be left out: absent keeps `out` as it is (its default).
  // Null is absent only for std::optional fields.
  template <class T>
  RecordReader& field(std::string_view key, T& out) {
    if (const json* found = take(key, false)) keep(read_value(*found, out));
    return *this;
  }

  ReadError finish();

 private:
  const json* take(std::string_view key, bool required);
  void keep(ReadError error);

  const json& value_;
  std::string record_;
  Unknown unknown_;
  bool from_page_;
  std::vector<std::string_view> fields_;
  ReadError error_;
  std::optional<std::size_t> short_at_;  // array form ended before this required field
};

}  // namespace tovel
