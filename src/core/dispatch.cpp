/*
 * Looks up a call's command, checks its arguments against the table row and runs the handler,
 * either at once or on the task pool. invoke_dispatch_with finds the row through CommandIndex and
 * passes it to run_command, which calls check_arguments before the handler and sends the reply.
 * Argument errors and exceptions become failed results, so they take the same way back to the page
 * as a handler's own answer.
 */
#include "core/dispatch.hpp"

#include "core/task_pool.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace tovel {
namespace {

// Reads into a throwaway value and keeps only the error, so the check accepts exactly what
// read_value accepts for T.
template <class T>
ReadError check_as(const json& value) {
  T ignored{};
  return read_value(value, ignored);
}

// The reason why `value` is not one item of `param`'s type.
ReadError check_item(const CommandIndex& index, const Param& param, const json& value) {
  switch (param.type) {
    case ArgType::String:
      return value.is_string() ? std::nullopt : ReadError(invalid_type(value, "a string"));
    case ArgType::Boolean:
      return value.is_boolean() ? std::nullopt : ReadError(invalid_type(value, "a boolean"));
    case ArgType::Integer:
      return check_as<std::int64_t>(value);
    case ArgType::UInt64:
      return check_as<std::uint64_t>(value);
    case ArgType::UInt32:
      return check_as<std::uint32_t>(value);
    case ArgType::Byte:
      return check_as<std::uint8_t>(value);
    case ArgType::Number:
      return check_as<double>(value);
    case ArgType::Any:
      return std::nullopt;
    case ArgType::Record:
      if (RecordCheck check = index.reader(param.record)) return check(value);
      // A record type without a registered reader fails the call; its value does not pass
      // unchecked.
      return "record " + std::string(param.record) + " has no reader";
  }
  return std::string("unknown argument type");
}

ReadError check_param(const CommandIndex& index, const Param& param, const json& value) {
  if (!param.array) return check_item(index, param, value);
  if (!value.is_array()) return invalid_type(value, "a sequence");
  for (const json& element : value) {
    // Null items are let through before the type check, which would refuse them for most types.
    if (param.nullable_items && element.is_null()) continue;
    if (auto error = check_item(index, param, element)) return error;
  }
  return std::nullopt;
}

std::string wrap(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

// Checks the arguments, runs the handler and answers the call, once. An
// exception escaping a reader or a handler is answered as a failure, so a
// page never waits for a reply that does not come.
void run_command(const CommandIndex& index, const CommandSpec& spec, App& app, Invocation& call) {
  // Stands in for the arguments when the body is absent or not an object, which passes the check
  // only if no parameter demanded a value. Being static, it stays valid for the handler's
  // reference.
  static const json kNoArguments = json::object();
  CommandResult result;
  try {
    if (auto error = check_arguments(index, spec, call.body)) {
      result = CommandResult::failure(std::move(*error));
    } else {
      const json& args = call.body && call.body->is_object() ? *call.body : kNoArguments;
      CommandCall handler_call{app, call.name, call.window, args};
      result = spec.handler(handler_call);
    }
  } catch (const std::exception& error) {
    result = CommandResult::failure("command " + call.name + " failed: " + error.what());
  } catch (...) {
    result = CommandResult::failure("command " + call.name + " failed");
  }
  // Kept outside the try block, so an exception thrown by the reply itself cannot lead to a second
  // answer.
  if (call.reply) call.reply(result.ok, std::move(result.value));
}

}  // namespace

CommandIndex::CommandIndex(std::span<const CommandSpec> commands, std::span<const RecordReaderEntry> readers)
    : readers_(readers) {
  std::size_t longest = 0;
  for (const CommandSpec& spec : commands) longest = std::max(longest, spec.name.size());
  // A counting sort by name length. Lengths 3, 5, 3 make seven slots; counting one slot up and
  // summing gives 0 0 0 0 2 2 3, so length 3 owns rows [0, 2) and length 5 owns [2, 3).
  group_start_.assign(longest + 2, 0);
  for (const CommandSpec& spec : commands) ++group_start_[spec.name.size() + 1];
  for (std::size_t n = 1; n < group_start_.size(); ++n) group_start_[n] += group_start_[n - 1];
  // Table order within a group, so the first equal row wins.
  by_length_.resize(commands.size());
  // Write positions that advance as rows are placed, while group_start_ keeps the bounds.
  std::vector<std::size_t> next(group_start_.begin(), group_start_.end() - 1);
  for (const CommandSpec& spec : commands) by_length_[next[spec.name.size()]++] = &spec;
}

const CommandSpec* CommandIndex::find(std::string_view name) const {
  const std::size_t length = name.size();
  // Holds for names longer than the longest in the table, which have no group; it also keeps the
  // read of the next bound inside the vector.
  if (length + 1 >= group_start_.size()) return nullptr;
  for (std::size_t i = group_start_[length]; i < group_start_[length + 1]; ++i)
    if (by_length_[i]->name == name) return by_length_[i];
  return nullptr;
}

RecordCheck CommandIndex::reader(std::string_view record) const {
  for (const RecordReaderEntry& entry : readers_)
    if (entry.record == record) return entry.check;
  return nullptr;
}

std::size_t CommandIndex::names_of_length(std::size_t length) const {
  if (length + 1 >= group_start_.size()) return 0;
  return group_start_[length + 1] - group_start_[length];
}

bool invoke_dispatch_with(const CommandIndex& index, App& app, Invocation& call) {
  const CommandSpec* spec = index.find(call.name);
  // Must come before `call` is moved into a task, since a false return promises it untouched.
  if (!spec || !spec->handler) return false;
  if (spec->kind == CommandKind::Async) {
    // The task checks the arguments too, so their errors also come from it.
    auto task = [&index, &app, spec, call = std::move(call)]() mutable { run_command(index, *spec, app, call); };
    if (spec->serial_key.empty())
      spawn_task(std::move(task));
    else
      spawn_serial(spec->serial_key, std::move(task));
    return true;
  }
  run_command(index, *spec, app, call);
  return true;
}

std::optional<std::string> check_arguments(const CommandIndex& index, const CommandSpec& spec,
                                           const std::optional<json>& body) {
  for (const Param& param : spec.args()) {
    // A byte payload has no keys, so even an optional parameter is refused here; only a command
    // without parameters accepts one.
    if (!body) {
      const std::string reason = "command " + std::string(spec.name) + " expected a value for key " +
                                 std::string(param.key) + " but the IPC call used a bytes payload";
      return wrap(param.key, spec.name, reason);
    }
    // Null here means the key is absent, as it also is for a body that is not an object; an
    // explicit JSON null gives a valid pointer.
    const json* value = nullptr;
    if (body->is_object()) {
      auto found = body->find(param.key);
      if (found != body->end()) value = &*found;
    }
    if (!value) {
      if (param.optional) continue;
      const std::string reason = "command " + std::string(spec.name) + " missing required key " + std::string(param.key);
      return wrap(param.key, spec.name, reason);
    }
    // An optional parameter may be sent as null; for a required one, null goes on to the type
    // check.
    if (param.optional && value->is_null()) continue;
    if (auto reason = check_param(index, param, *value)) return wrap(param.key, spec.name, *reason);
  }
  return std::nullopt;
}

}  // namespace tovel
