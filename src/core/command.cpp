/*
 * Turns the JSON arguments of a command call into C++ values and builds the results that handlers
 * return. The typed accessors all go through read_required or read_optional, which look the key up
 * with find_argument and convert it with read_value. A mismatch leaves as std::logic_error, so
 * handlers need no error path of their own for arguments.
 */
#include "core/command.hpp"

#include "core/json_io.hpp"

#include <stdexcept>

namespace tovel {
namespace {

// Lives as long as the program, so that value() can return a reference to it when a key is absent.
const json kNull = nullptr;

// The pointer leads into `args` itself and holds only while that JSON is alive and unchanged. Null
// means no such key; a key holding JSON null gives a non-null pointer.
const json* find_argument(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

// The argument under `key` as a T; the dispatch checked it against the row,
// so a failure here means the handler and its row disagree.
template <class T>
T read_required(const CommandCall& call, std::string_view key) {
  T out{};
  const json* value = find_argument(call.args, key);
  // An absent key takes the same path as a failed conversion, so both end in the throw below and
  // `out` is returned only after a successful read.
  ReadError error = value ? read_value(*value, out) : ReadError(missing_field(key));
  if (error)
    throw std::logic_error("argument " + std::string(key) + " of command " + std::string(call.name) +
                           " does not match its table row: " + *error);
  return out;
}

// Absent and null both give nullopt, but a present value of the wrong type still throws: for
// opt_u32, null gives nullopt and "7" as a string throws.
template <class T>
std::optional<T> read_optional(const CommandCall& call, std::string_view key) {
  const json* value = find_argument(call.args, key);
  if (!value || value->is_null()) return std::nullopt;
  return read_required<T>(call, key);
}

}  // namespace

CommandResult CommandResult::success(json v) { return CommandResult{true, std::move(v)}; }
CommandResult CommandResult::failure(std::string text) { return CommandResult{false, json(std::move(text))}; }
CommandResult CommandResult::outcome(std::optional<std::string> error) {
  return error ? failure(std::move(*error)) : success();
}

std::string CommandCall::str(std::string_view key) const { return read_required<std::string>(*this, key); }
std::optional<std::string> CommandCall::opt_str(std::string_view key) const { return read_optional<std::string>(*this, key); }
bool CommandCall::boolean(std::string_view key) const { return read_required<bool>(*this, key); }
std::optional<bool> CommandCall::opt_bool(std::string_view key) const { return read_optional<bool>(*this, key); }
std::int64_t CommandCall::i64(std::string_view key) const { return read_required<std::int64_t>(*this, key); }
std::optional<std::int64_t> CommandCall::opt_i64(std::string_view key) const { return read_optional<std::int64_t>(*this, key); }
std::uint64_t CommandCall::u64(std::string_view key) const { return read_required<std::uint64_t>(*this, key); }
std::optional<std::uint64_t> CommandCall::opt_u64(std::string_view key) const { return read_optional<std::uint64_t>(*this, key); }
std::uint32_t CommandCall::u32(std::string_view key) const { return read_required<std::uint32_t>(*this, key); }
std::optional<std::uint32_t> CommandCall::opt_u32(std::string_view key) const { return read_optional<std::uint32_t>(*this, key); }
double CommandCall::number(std::string_view key) const { return read_required<double>(*this, key); }
std::optional<double> CommandCall::opt_number(std::string_view key) const { return read_optional<double>(*this, key); }

std::vector<std::string> CommandCall::strings(std::string_view key) const {
  return read_required<std::vector<std::string>>(*this, key);
}
std::optional<std::vector<std::string>> CommandCall::opt_strings(std::string_view key) const {
  return read_optional<std::vector<std::string>>(*this, key);
}
// Two levels of absence: nullopt means no list at all, while a nullopt element stands for a null
// inside the list.
std::optional<std::vector<std::optional<std::string>>> CommandCall::opt_strings_or_nulls(std::string_view key) const {
  return read_optional<std::vector<std::optional<std::string>>>(*this, key);
}
std::vector<std::int64_t> CommandCall::i64s(std::string_view key) const {
  return read_required<std::vector<std::int64_t>>(*this, key);
}
std::vector<std::uint8_t> CommandCall::bytes(std::string_view key) const {
  return read_required<std::vector<std::uint8_t>>(*this, key);
}

// Never throws, and an absent key looks the same as an explicit null. The reference may point into
// `args`, so it must not outlive the call's body.
const json& CommandCall::value(std::string_view key) const {
  const json* value = find_argument(args, key);
  return value ? *value : kNull;
}

}  // namespace tovel
