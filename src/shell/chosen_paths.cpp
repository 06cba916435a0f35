#include "shell/chosen_paths.hpp"

#include "core/locale.hpp"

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

std::vector<std::string> remember_sources(App& app, const std::vector<std::string>& paths) {
  std::vector<HeldFile> files;
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    files.push_back(HeldFile::hand_over(path));
    out.push_back(files.back().path);
  }
  remember_sources(app, files);
  return out;
}

void remember_sources(App& app, const std::vector<HeldFile>& files) {
  ChosenPaths* chosen = app.try_state<ChosenPaths>();
  if (!chosen) return;
  std::lock_guard hold(chosen->mutex);
  for (const HeldFile& file : files) keep(chosen->sources, file.path, file.identity);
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

std::optional<std::string> chosen_source(App& app, const std::string& path, HeldFile& out) {
  ChosenPaths* chosen = app.try_state<ChosenPaths>();
  if (!chosen) return not_chosen();
  std::lock_guard hold(chosen->mutex);
  auto found = chosen->sources.paths.find(path);
  if (found == chosen->sources.paths.end()) return not_chosen();
  out = {path, found->second};
  return std::nullopt;
}

std::optional<std::string> open_chosen_source(App& app, const std::string& path, Fd& file, struct stat& info) {
  HeldFile held;
  if (auto refused = chosen_source(app, path, held)) return refused;
  return held.open(file, info);
}

}  // namespace tovel
