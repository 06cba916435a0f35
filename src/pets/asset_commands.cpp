#include "pets/asset_commands.hpp"

#include "pets/library.hpp"
#include "pets/assets.hpp"
#include "core/settings.hpp"
#include "core/task_pool.hpp"

#include <functional>
#include <utility>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// Which file of a loaded pet a request names.
using FileChoice = std::function<std::optional<std::string>(const fs::path& folder, const PetLooks&, fs::path&)>;
// Which file of the data folder a command answers.
using FileFinder = std::function<std::optional<std::string>(const fs::path& data_dir, fs::path&)>;

// Loads pet `id` and resolves one of its files with `choose`.
std::optional<std::string> pet_file(const fs::path& data_dir, std::string_view id, const FileChoice& choose,
                                    fs::path& out) {
  Pet pet;
  if (auto error = load_pet(data_dir, id, pet)) return error;
  return choose(pet_dir(data_dir, id), pet_looks(pet), out);
}

// Runs the file work of a command on the blocking pool and answers the file
// it finds as a data URL.
CommandResult answer_data_url(CommandCall& call, FileFinder find) {
  const fs::path data_dir = call.app.state<State>().data_dir;
  auto [failure, url] = spawn_blocking([data_dir, find = std::move(find)] {
    std::pair<std::optional<std::string>, std::string> result;
    fs::path file;
    result.first = find(data_dir, file);
    if (!result.first) result.first = read_image_file(file, result.second);
    return result;
  }).get();
  if (failure) return CommandResult::failure(*failure);
  return CommandResult::success(url);
}

}  // namespace

std::optional<std::string> read_pet_asset_file(const fs::path& data_dir, std::string_view id,
                                               std::string_view relative, fs::path& out) {
  return pet_file(data_dir, id,
                  [relative](const fs::path& folder, const PetLooks& looks, fs::path& file) {
                    return resolve_pet_asset(folder, looks, relative, file);
                  },
                  out);
}

std::optional<std::string> read_sprite_sheet(const fs::path& data_dir, std::string_view id,
                                             const std::optional<std::string>& outfit, fs::path& out) {
  return pet_file(data_dir, id,
                  [&outfit](const fs::path& folder, const PetLooks& looks, fs::path& file) {
                    return resolve_sprite_sheet(folder, looks, outfit, file);
                  },
                  out);
}

std::optional<std::string> read_sleep_strip(const fs::path& data_dir, std::string_view id,
                                            const std::optional<std::string>& outfit, fs::path& out) {
  return pet_file(data_dir, id,
                  [&outfit](const fs::path& folder, const PetLooks& looks, fs::path& file) {
                    return resolve_sleep_strip(folder, looks, outfit, file);
                  },
                  out);
}

std::optional<std::string> pet_thumbnail(const fs::path& data_dir, std::string_view id, fs::path& out) {
  return pet_file(data_dir, id,
                  [](const fs::path& folder, const PetLooks& looks, fs::path& file) {
                    return ensure_pet_thumbnail(folder, looks, file);
                  },
                  out);
}

std::optional<std::string> outfit_thumbnail(const fs::path& data_dir, std::string_view id,
                                            const std::optional<std::string>& outfit, fs::path& out) {
  return pet_file(data_dir, id,
                  [&outfit](const fs::path& folder, const PetLooks& looks, fs::path& file) {
                    return ensure_outfit_thumbnail(folder, looks, outfit, file);
                  },
                  out);
}

CommandResult cmd_read_pet_thumbnail(CommandCall& call) {
  return answer_data_url(call, [id = call.str("id")](const fs::path& data_dir, fs::path& file) {
    return pet_thumbnail(data_dir, id, file);
  });
}

CommandResult cmd_read_outfit_thumbnail(CommandCall& call) {
  return answer_data_url(call, [id = call.str("petId"), outfit = std::optional(call.str("outfitId"))](
                                   const fs::path& data_dir, fs::path& file) {
    return outfit_thumbnail(data_dir, id, outfit, file);
  });
}

CommandResult cmd_read_pet_asset(CommandCall& call) {
  return answer_data_url(call, [id = call.str("petId"), path = call.str("path")](const fs::path& data_dir,
                                                                                  fs::path& file) {
    return read_pet_asset_file(data_dir, id, path, file);
  });
}

CommandResult cmd_read_sprite(CommandCall& call) {
  const bool sleep = call.opt_bool("sleep").value_or(false);
  return answer_data_url(call, [id = call.str("id"), sleep, outfit = call.opt_str("outfit")](
                                   const fs::path& data_dir, fs::path& file) {
    // The base look's sheet goes through the same resolution as every other
    // file, so a link inside the folder cannot lead the read elsewhere.
    return sleep ? read_sleep_strip(data_dir, id, outfit, file) : read_sprite_sheet(data_dir, id, outfit, file);
  });
}

}  // namespace tovel
