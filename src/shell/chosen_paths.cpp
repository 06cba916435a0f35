#include "shell/chosen_paths.hpp"

#include "core/json_atomic.hpp"
#include "core/locale.hpp"

#include <cerrno>

namespace tovel {
namespace {

// A path handed over again names what is there now.
void keep(ChosenPaths::Kept& kept, const std::string& path, std::optional<FileIdentity> identity = std::nullopt) {
  auto [at, added] = kept.paths.try_emplace(path, identity);
  if (!added) {
    at->second = identity;
    return;
  }
  kept.order.push_back(path);
  if (kept.order.size() <= ChosenPaths::kKept) return;
  kept.paths.erase(kept.order.front());
  kept.order.pop_front();
}

std::string not_chosen() { return host_message("host.pathNotChosen"); }

}  // namespace

void remember_save_target(App& app, const std::string& path) {
  ChosenPaths* chosen = app.try_state<ChosenPaths>();
  if (!chosen) return;
  std::lock_guard hold(chosen->mutex);
  keep(chosen->targets, path);
}

void remember_sources(App& app, const std::vector<std::string>& paths) {
  ChosenPaths* chosen = app.try_state<ChosenPaths>();
  if (!chosen || paths.empty()) return;
  std::vector<std::optional<FileIdentity>> identities;
  for (const std::string& path : paths) identities.push_back(file_identity(path));
  remember_sources(app, paths, identities);
}

void remember_sources(App& app, const std::vector<std::string>& paths,
                      const std::vector<std::optional<FileIdentity>>& identities) {
  ChosenPaths* chosen = app.try_state<ChosenPaths>();
  if (!chosen || paths.size() != identities.size()) return;
  std::lock_guard hold(chosen->mutex);
  for (std::size_t i = 0; i < paths.size(); ++i) keep(chosen->sources, paths[i], identities[i]);
}

std::optional<std::string> take_save_target(App& app, const std::string& path) {
  ChosenPaths* chosen = app.try_state<ChosenPaths>();
  // A relative path would be resolved against whatever folder the program
  // happens to run in.
  if (!chosen || path.empty() || path.front() != '/') return not_chosen();
  std::lock_guard hold(chosen->mutex);
  auto found = chosen->targets.paths.find(path);
  if (found == chosen->targets.paths.end()) return not_chosen();
  std::erase(chosen->targets.order, path);
  chosen->targets.paths.erase(found);
  return std::nullopt;
}

std::optional<std::string> check_chosen_source(App& app, const std::string& path) {
  ChosenPaths* chosen = app.try_state<ChosenPaths>();
  if (!chosen) return not_chosen();
  std::lock_guard hold(chosen->mutex);
  if (!chosen->sources.paths.contains(path)) return not_chosen();
  return std::nullopt;
}

std::optional<std::string> chosen_source_identity(App& app, const std::string& path,
                                                  std::optional<FileIdentity>& identity) {
  ChosenPaths* chosen = app.try_state<ChosenPaths>();
  if (!chosen) return not_chosen();
  const std::optional<FileIdentity> now = file_identity(path);
  std::lock_guard hold(chosen->mutex);
  auto found = chosen->sources.paths.find(path);
  if (found == chosen->sources.paths.end()) return not_chosen();
  if (!found->second) found->second = now;
  identity = found->second;
  return std::nullopt;
}

std::optional<std::string> open_chosen_source(App& app, const std::string& path, Fd& file, struct stat& info) {
  std::optional<FileIdentity> identity;
  if (auto refused = chosen_source_identity(app, path, identity)) return refused;
  if (!identity) {
    struct stat link {};
    return ::lstat(path.c_str(), &link) != 0 ? os_error_text(errno) : host_message("files.moved");
  }
  return open_held(path, *identity, file, info);
}

}  // namespace tovel
