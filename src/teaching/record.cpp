#include "teaching/record.hpp"

#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "pets/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using Unknown = RecordReader::Unknown;

// Far above what an import writes (262144 bytes of package text, its image
// paths rewritten), so only a file put there by other means is refused.
constexpr std::uint64_t kMaxDraftTeachingBytes = 1'048'576;
constexpr std::uint64_t kMaxReceivedBytes = 4096;

// These readers sit beside the shared ones instead of hiding them: a plain
// value read anywhere in this namespace still finds those.
using tovel::read_value;

// Any JSON value, absent only when the key is.
struct Notes {
  std::optional<json>& notes;
};
ReadError read_value(const json& value, Notes& out) {
  out.notes = value;
  return std::nullopt;
}

std::mutex& teaching_clock_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<std::uint64_t()>& teaching_clock_override() {
  static std::function<std::uint64_t()> clock;
  return clock;
}

}  // namespace

ReadError read_value(const json& value, Removals& out) {
  return RecordReader(value, "Removals", Unknown::Refuse)
      .field("actions", out.actions)
      .field("rules", out.rules)
      .finish();
}

ReadError read_value(const json& value, Teaching& out) {
  Notes notes{out.notes};
  return RecordReader(value, "Teaching", Unknown::Refuse)
      .required("kind", out.kind)
      .required("schemaVersion", out.schemaVersion)
      .required("petId", out.petId)
      .required("summary", out.summary)
      .field("replaceActions", out.replaceActions)
      .field("baseVersion", out.baseVersion)
      .field("actions", out.actions)
      .field("rules", out.rules)
      .field("remove", out.remove)
      .field("notes", notes)
      .finish();
}

ordered_json teaching_json(const Teaching& teaching) {
  ordered_json actions = ordered_json::object();
  for (const auto& [name, action] : teaching.actions) actions[name] = custom_action_json(action);
  ordered_json rules = ordered_json::array();
  for (const Rule& rule : teaching.rules) rules.push_back(rule_json(rule));
  ordered_json out = ordered_json::object();
  out["kind"] = teaching.kind;
  out["schemaVersion"] = teaching.schemaVersion;
  out["petId"] = teaching.petId;
  out["summary"] = teaching.summary;
  out["replaceActions"] = teaching.replaceActions;
  out["baseVersion"] = teaching.baseVersion ? ordered_json(*teaching.baseVersion) : ordered_json(nullptr);
  out["actions"] = std::move(actions);
  out["rules"] = std::move(rules);
  out["remove"] = {{"actions", teaching.remove.actions}, {"rules", teaching.remove.rules}};
  if (teaching.notes) out["notes"] = ordered_json(*teaching.notes);
  return out;
}

fs::path drafts_dir(const fs::path& data_dir) { return data_dir / "drafts"; }

fs::path custom_dir(const fs::path& data_dir, std::string_view pet_id) {
  return data_dir / "pets" / fs::path(pet_id) / "custom";
}

std::optional<std::string> load_draft(const fs::path& data_dir, std::string_view id, Teaching& teaching,
                                      std::uint64_t& received_at) {
  // An empty id would name the drafts folder itself, which an accept or a
  // discard would then remove whole.
  if (id.empty() || id.starts_with('.') || id.find('/') != std::string_view::npos ||
      id.find('\\') != std::string_view::npos || id.find("..") != std::string_view::npos)
    return host_message("host.draftId");
  const fs::path folder = drafts_dir(data_dir) / fs::path(id);
  const fs::path file = folder / "teaching.json";
  // A draft folder is only ever read where it lies, never through a link.
  struct stat info {};
  std::string bytes;
  std::optional<std::string> failure;
  if (::lstat(folder.c_str(), &info) != 0)
    failure = os_error_text(errno);
  else if (S_ISLNK(info.st_mode))
    failure = os_error_text(ELOOP);
  else
    failure = read_limited(file, kMaxDraftTeachingBytes, bytes, OpenMode::RegularOnly);
  if (failure) return file.string() + "：" + *failure;

  json value;
  Teaching read;
  ReadError malformed = parse_json(bytes, value);
  if (!malformed) malformed = read_value(value, read);
  if (malformed) return file.string() + " 格式有误：" + *malformed;

  received_at = 0;
  std::string received;
  json stamp;
  if (!read_limited(folder / "received.json", kMaxReceivedBytes, received, OpenMode::RegularOnly) &&
      !parse_json(received, stamp) && stamp.is_object()) {
    const auto found = stamp.find("receivedAt");
    if (found != stamp.end() && found->is_number_unsigned())
      received_at = found->get<std::uint64_t>();
    else if (found != stamp.end() && found->is_number_integer() && found->get<std::int64_t>() >= 0)
      received_at = static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  teaching = std::move(read);
  return std::nullopt;
}

std::uint64_t now_unix_seconds() {
  {
    std::lock_guard hold(teaching_clock_mutex());
    if (teaching_clock_override()) return teaching_clock_override()();
  }
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

void set_teaching_clock(std::function<std::uint64_t()> clock) {
  std::lock_guard hold(teaching_clock_mutex());
  teaching_clock_override() = std::move(clock);
}

}  // namespace tovel
