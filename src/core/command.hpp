// What a command handler sees: the call with its checked arguments, and what
// it hands back. The dispatch (dispatch.hpp) builds the call from a page's
// invocation after checking the body against the command's table row, so the
// typed accessors below only convert; asking for a key or a type that the row
// does not declare is a programming error and throws std::logic_error, which
// the dispatch turns into a failure reply.
#pragma once

#include "core/app_runtime.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

enum class CommandKind { Sync, Async, Inline };

// What a handler returns: its result, or its failure text as a JSON string.
struct CommandResult {
  bool ok = true;
  json value;

  static CommandResult success(json v = nullptr);
  static CommandResult failure(std::string text);
  // For handlers whose work answers only its failure: success (null) when
  // `error` holds nothing, else failure with its text.
  static CommandResult outcome(std::optional<std::string> error);
};

// What a handler receives.
struct CommandCall {
  App& app;
  std::string_view name;
  std::string_view window;  // the calling window's label, from the web view
  const json& args;         // the body, already checked; an empty object when the body was not one

  std::string str(std::string_view key) const;
  std::optional<std::string> opt_str(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::int64_t i64(std::string_view key) const;
  std::optional<std::int64_t> opt_i64(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> opt_number(std::string_view key) const;

  std::vector<std::string> strings(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_strings(std::string_view key) const;
  std::optional<std::vector<std::optional<std::string>>> opt_strings_or_nulls(std::string_view key) const;
  std::vector<std::int64_t> i64s(std::string_view key) const;
  std::vector<std::uint8_t> bytes(std::string_view key) const;

  // Any JSON value, and records (read by their owner's reader): the raw
  // value, null when absent.
  const json& value(std::string_view key) const;
};

using CommandHandler = CommandResult (*)(CommandCall&);

}  // namespace tovel
