#include "teaching/action.hpp"

#include "core/locale.hpp"
#include "core/text.hpp"

namespace tovel {
namespace {

ReadError read_loop_frames(const json& value, std::optional<std::array<std::uint32_t, 2>>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  std::vector<std::uint32_t> frames;
  if (auto error = read_value(value, frames)) return error;
  if (frames.size() != 2) return invalid_length(frames.size(), "an array of length 2");
  out = std::array<std::uint32_t, 2>{frames[0], frames[1]};
  return std::nullopt;
}

// These readers sit beside the shared ones instead of hiding them: a plain
// value read anywhere in this namespace still finds those.
using tovel::read_value;

// The loop frames as a value the record reader can fill.
struct LoopFrames {
  std::optional<std::array<std::uint32_t, 2>>& frames;
};
ReadError read_value(const json& value, LoopFrames& out) { return read_loop_frames(value, out.frames); }

}  // namespace

ReadError read_value(const json& value, CustomAction& out) {
  LoopFrames loop{out.loopFrames};
  return RecordReader(value, "CustomAction", RecordReader::Unknown::Refuse)
      .required("label", out.label)
      .required("image", out.image)
      .required("durations", out.durations)
      .field("loopFrames", loop)
      .finish();
}

ordered_json custom_action_json(const CustomAction& action) {
  ordered_json out = ordered_json::object();
  out["label"] = action.label;
  out["image"] = action.image;
  out["durations"] = action.durations;
  if (action.loopFrames) out["loopFrames"] = {(*action.loopFrames)[0], (*action.loopFrames)[1]};
  return out;
}

std::string custom_action_compact(const CustomAction& action) { return custom_action_json(action).dump(); }

std::optional<std::string> validate_action(std::string_view name, const CustomAction& action,
                                           const TeachingLimits& limits) {
  const std::vector<MessageArg> named{{"name", name}};
  if (!is_teaching_id(name) || (is_base_action(name) && !replaceable_base_actions(name)))
    return host_message_with_args("host.trickActionName", named);

  const std::size_t label_length = scalar_count(action.label);
  if (trim_white_space(action.label).empty() || label_length > limits.maxLabel)
    return host_message_with_args("host.trickActionLabel", {{"name", name}, {"max", limits.maxLabel}});

  const std::size_t frames = action.durations.size();
  if (frames == 0 || frames > limits.maxFrames)
    return host_message_with_args("host.trickActionFrames", {{"name", name}, {"max", limits.maxFrames}});

  if (action.loopFrames) {
    // A base action keeps its one-shot nature: the pet's other animations
    // expect it to end by itself.
    if (is_base_action(name)) return host_message("host.replaceProtected");
    const auto [first, last] = *action.loopFrames;
    if (!(2 <= first && first < last && last < frames)) return host_message_with_args("host.trickLoop", named);
  }

  for (std::uint32_t ms : action.durations)
    if (ms < limits.minFrameMs || ms > limits.maxFrameMs)
      return "动作 " + std::string(name) + " 每帧时长应在 " + std::to_string(limits.minFrameMs) + "–" +
             std::to_string(limits.maxFrameMs) + " 毫秒";
  return std::nullopt;
}

}  // namespace tovel
