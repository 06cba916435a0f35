// The rows of a command table: a command name the pages may call, with its
// kind, its parameters in the handler's order and its handler. Rows are written
// with command(), which reads a signature such as
//
//   "W(only nesto, else host.settingsInMain); settings: CompanionSettings; newKey?: string"
//
// at compile time, so a malformed row does not build. Items, separated by "; ":
//   W(rule, else message.key)  the handler receives the calling window and
//                              applies the rule itself; the key names the text
//                              that other windows get
//   state Name                 the handler uses the managed state State,
//                              Companion or Lab, which it fetches from the app
//   key: type, key?: type      a JSON argument, required or optional (absent
//                              or null); types: string, boolean, integer (i64),
//                              u64, u32, u8, number (f64), any, a record name
//                              (read by its owner's reader), [type] for an
//                              array, [type?] for an array with null elements
#pragma once

#include "core/command.hpp"
#include "core/json_io.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace tovel {

enum class ArgType : std::uint8_t { String, Boolean, Integer, UInt64, UInt32, Byte, Number, Any, Record };

enum class StateParam : std::uint8_t { None, State, Companion, Lab };

struct Param {
  std::string_view key;
  ArgType type = ArgType::Any;
  bool optional = false;        // may be absent or null
  bool array = false;           // an array of `type`
  bool nullable_items = false;  // the array's elements may be null
  std::string_view record;      // the record's name, for ArgType::Record
};

inline constexpr std::size_t kMaxParams = 8;

struct CommandSpec {
  std::string_view name;
  CommandKind kind = CommandKind::Sync;
  std::string_view signature;  // as written in the table
  CommandHandler handler = nullptr;  // not built yet: answered like an unknown name
  bool takes_window = false;
  std::string_view window_rule;     // the windows the handler accepts, in words
  std::string_view window_refusal;  // message key of the text other windows get
  StateParam state = StateParam::None;
  // Async rows that write: what they write. Calls of one key run one after
  // another in the order they arrived; empty for reads.
  std::string_view serial_key;
  std::array<Param, kMaxParams> params{};
  std::size_t param_count = 0;

  constexpr std::span<const Param> args() const { return {params.data(), param_count}; }
};

// The reader that checks a record argument, by the record's name.
using RecordCheck = ReadError (*)(const json& value);
struct RecordReaderEntry {
  std::string_view record;
  RecordCheck check;
};

namespace signature_detail {

consteval bool is_key(std::string_view key) {
  if (key.empty() || key[0] < 'a' || key[0] > 'z') return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

consteval bool is_command_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

consteval ArgType base_type(std::string_view text, std::string_view& record) {
  if (text == "string") return ArgType::String;
  if (text == "boolean") return ArgType::Boolean;
  if (text == "integer") return ArgType::Integer;
  if (text == "u64") return ArgType::UInt64;
  if (text == "u32") return ArgType::UInt32;
  if (text == "u8") return ArgType::Byte;
  if (text == "number") return ArgType::Number;
  if (text == "any") return ArgType::Any;
  if (text.empty() || text[0] < 'A' || text[0] > 'Z') throw "unknown argument type";
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) throw "bad record name";
  record = text;
  return ArgType::Record;
}

consteval void add_item(CommandSpec& spec, std::string_view item) {
  const bool before_arguments = spec.param_count == 0;
  if (item.starts_with("W(") && item.ends_with(")")) {
    if (!before_arguments || spec.takes_window || spec.state != StateParam::None) throw "W comes first";
    std::string_view rule = item.substr(2, item.size() - 3);
    spec.takes_window = true;
    const std::size_t otherwise = rule.find(", else ");
    spec.window_rule = rule.substr(0, otherwise);
    if (otherwise != std::string_view::npos) spec.window_refusal = rule.substr(otherwise + 7);
    return;
  }
  if (item.starts_with("state ")) {
    if (!before_arguments || spec.state != StateParam::None) throw "state comes before the arguments";
    const std::string_view name = item.substr(6);
    if (name == "State") spec.state = StateParam::State;
    else if (name == "Companion") spec.state = StateParam::Companion;
    else if (name == "Lab") spec.state = StateParam::Lab;
    else throw "unknown managed state";
    return;
  }
  const std::size_t colon = item.find(": ");
  if (colon == std::string_view::npos) throw "an argument is written key: type";
  Param param;
  param.key = item.substr(0, colon);
  if (param.key.ends_with("?")) {
    param.optional = true;
    param.key.remove_suffix(1);
  }
  if (!is_key(param.key)) throw "bad argument key";
  std::string_view type = item.substr(colon + 2);
  if (type.starts_with("[") && type.ends_with("]")) {
    param.array = true;
    type = type.substr(1, type.size() - 2);
    if (type.ends_with("?")) {
      param.nullable_items = true;
      type.remove_suffix(1);
    }
  }
  param.type = base_type(type, param.record);
  for (std::size_t i = 0; i < spec.param_count; ++i)
    if (spec.params[i].key == param.key) throw "repeated argument key";
  if (spec.param_count == kMaxParams) throw "too many arguments";
  spec.params[spec.param_count++] = param;
}

}  // namespace signature_detail

// One row of a command table; an empty signature takes no parameters.
consteval CommandSpec command(std::string_view name, CommandKind kind, std::string_view signature,
                              CommandHandler handler = nullptr) {
  if (!signature_detail::is_command_name(name)) throw "bad command name";
  CommandSpec spec;
  spec.name = name;
  spec.kind = kind;
  spec.signature = signature;
  spec.handler = handler;
  std::string_view rest = signature;
  while (!rest.empty()) {
    const std::size_t end = rest.find("; ");
    signature_detail::add_item(spec, rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
    if (rest.empty()) throw "trailing separator";
  }
  return spec;
}

// An async row whose calls take effect in the order the pages sent them,
// after every earlier call of any row with the same key `what`: the file or
// record they write, so that the last change sent is the one that stays and
// the events they send leave in the same order. The keys are a table's own
// enumeration, and `serial_key_name`, declared beside it, names each; a
// string is no key, so a misspelt one does not build.
template <class Key>
  requires std::is_enum_v<Key>
consteval CommandSpec serial(Key what, CommandSpec spec) {
  if (spec.kind != CommandKind::Async) throw "only async rows wait for each other";
  spec.serial_key = serial_key_name(what);
  if (spec.serial_key.empty()) throw "every serial key has a name";
  return spec;
}

}  // namespace tovel
