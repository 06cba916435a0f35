// The command dispatch: matches a page's call to its table row, checks the
// arguments against the row, runs the handler at once (sync, inline) or as a
// task of the worker pool (async), and answers the call exactly once.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command_spec.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// A command table prepared for matching: names grouped by their length in
// bytes, so a lookup compares whole names within one group and allocates
// nothing. The table and readers must outlive the index.
class CommandIndex {
 public:
  CommandIndex(std::span<const CommandSpec> commands, std::span<const RecordReaderEntry> readers);

  // The row whose name equals `name` byte for byte, or nullptr.
  const CommandSpec* find(std::string_view name) const;
  // The registered reader of `record`, or nullptr.
  RecordCheck reader(std::string_view record) const;
  // How many names are `length` bytes long.
  std::size_t names_of_length(std::size_t length) const;

 private:
  std::vector<const CommandSpec*> by_length_;
  std::vector<std::size_t> group_start_;  // group of length n: [group_start_[n], group_start_[n + 1])
  std::span<const RecordReaderEntry> readers_;
};

// A command hook over `index`. False, with `call` untouched, only when no
// row with a handler has the call's name; otherwise the call is answered
// once, by now for sync and inline commands, later from a task for async
// ones; async calls of one serial key run in the order they came in here.
// `index` and `app` must outlive async calls.
bool invoke_dispatch_with(const CommandIndex& index, App& app, Invocation& call);

// The first argument error of `body` (absent: a raw byte payload) against
// `spec`, as the reply text; nothing when every argument is acceptable.
std::optional<std::string> check_arguments(const CommandIndex& index, const CommandSpec& spec,
                                           const std::optional<json>& body);

}  // namespace tovel
