#include "teaching/history.hpp"

#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "core/whole_file.hpp"
#include "pets/library.hpp"
#include "teaching/record.hpp"

#include <algorithm>
#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;

template <class Record>
std::optional<std::string> read_record_file(const fs::path& path, Record& out) {
  std::string bytes;
  bool missing = false;
  if (auto error = read_whole_file(path, bytes, missing)) return path.string() + "：" + *error;
  json value;
  Record record;
  ReadError malformed = parse_json(bytes, value);
  if (!malformed) malformed = read_value(value, record);
  if (malformed) return path.string() + " 格式有误：" + *malformed;
  out = std::move(record);
  return std::nullopt;
}

bool has_json_extension(const fs::path& name) {
  std::string ext = name.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".json";
}

}  // namespace

ReadError read_value(const json& value, Version& out) {
  return RecordReader(value, "Version")
      .required("version", out.version)
      .required("summary", out.summary)
      .required("acceptedAt", out.acceptedAt)
      .finish();
}

ReadError read_value(const json& value, History& out) {
  return RecordReader(value, "History").required("current", out.current).required("versions", out.versions).finish();
}

ordered_json version_json(const Version& version) {
  ordered_json out = ordered_json::object();
  out["version"] = version.version;
  out["summary"] = version.summary;
  out["acceptedAt"] = version.acceptedAt;
  return out;
}

ordered_json history_json(const History& history) {
  ordered_json versions = ordered_json::array();
  for (const Version& version : history.versions) versions.push_back(version_json(version));
  ordered_json out = ordered_json::object();
  out["current"] = history.current;
  out["versions"] = std::move(versions);
  return out;
}

std::optional<std::string> read_library_file(const fs::path& path, Collection& out) {
  return read_record_file(path, out);
}

std::optional<std::string> read_layer_file(const fs::path& path, Layer& out) { return read_record_file(path, out); }

std::optional<std::string> load_history(const fs::path& data_dir, std::string_view pet_id, History& out) {
  const fs::path custom = custom_dir(data_dir, pet_id);
  std::string bytes;
  bool missing = false;
  if (!read_whole_file(custom / "history.json", bytes, missing)) {
    json value;
    History history;
    if (parse_json(bytes, value) || read_value(value, history)) return host_message("host.trickHistoryBad");
    out = std::move(history);
    return std::nullopt;
  }
  if (!missing) return host_message("host.trickHistoryRead");

  std::error_code error;
  const fs::path versions = custom / "versions";
  if (!fs::exists(fs::symlink_status(versions, error))) {
    out = History{};
    return std::nullopt;
  }
  // Version files without the history that lists them: what they belong to
  // is unknown, so nothing may be built on top of them.
  for (fs::directory_iterator entry(versions, error); !error && entry != fs::directory_iterator();
       entry.increment(error)) {
    if (has_json_extension(entry->path().filename())) return host_message("host.trickHistoryMissing");
  }
  if (error) return host_message("host.trickVersionRead");
  out = History{};
  return std::nullopt;
}

std::optional<std::string> load_version_layer(const fs::path& data_dir, std::string_view pet_id, std::uint32_t version,
                                              Layer& out) {
  Pet pet;
  if (auto error = load_pet(data_dir, pet_id, pet)) return error;
  if (version == 0) {
    out = Layer{};
    return std::nullopt;
  }
  History history;
  if (auto error = load_history(data_dir, pet_id, history)) return error;
  const bool listed = std::any_of(history.versions.begin(), history.versions.end(),
                                  [&](const Version& v) { return v.version == version; });
  if (!listed) return host_message("host.noSuchVersion");
  return read_layer_file(custom_dir(data_dir, pet_id) / "versions" / (std::to_string(version) + ".json"), out);
}

}  // namespace tovel
