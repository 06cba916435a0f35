// The old file is parsed as loosely as the old program wrote it: duplicate
// keys are let through here and checked only as the settings record.
#include "brain/settings_migration.hpp"

#include "brain/companion_settings.hpp"
#include "core/json_atomic.hpp"
#include "core/json_io.hpp"
#include "core/text.hpp"
#include "shell/migrate_io.hpp"

#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;
namespace io = migrate_io;

// personas.json: every installed pet (a real folder in `pets`) gets the one
// personality text that the old settings held.
std::optional<std::string> write_personas(const fs::path& work, const fs::path& pets, const std::string& personality) {
  json personas = json::object();
  if (io::path_exists(pets)) {
    std::error_code code;
    for (fs::directory_iterator it(pets, code), end; !code && it != end; it.increment(code)) {
      const fs::file_status status = it->symlink_status(code);
      if (code) break;
      if (fs::is_directory(status)) personas[lossy_utf8(it->path().filename().string())] = personality;
    }
    if (code) return os_error_text(code.value());
  }
  return io::write_file(work / "personas.json", personas.dump());
}

}  // namespace

std::optional<std::string> convert_old_settings(const fs::path& work, const fs::path& pets) {
  const fs::path path = work / "settings.json";
  if (!io::path_exists(path)) return std::nullopt;
  std::string bytes;
  if (auto error = io::read_file(path, bytes)) return error;
  json value;
  ParseOptions options;
  options.refuse_duplicate_keys = false;
  if (parse_json(bytes, value, options)) return "旧设置格式异常";

  if (value.is_object()) {
    const auto personality = value.find("personality");
    if (personality != value.end() && personality->is_string() && !personality->get_ref<const std::string&>().empty()) {
      if (auto error = write_personas(work, pets, personality->get<std::string>())) return error;
    }
    value.erase("personality");
  }
  CompanionSettings record;
  if (read_companion_settings(value, record)) return "旧设置不能迁移";
  return io::write_file(path, to_stored_text(value));
}

}  // namespace tovel
