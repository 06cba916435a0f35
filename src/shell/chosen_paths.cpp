#include "shell/chosen_paths.hpp"

#include "core/locale.hpp"

namespace tovel {
namespace {

void keep(ChosenPaths::Kept& kept, const std::string& path) {
  if (!kept.paths.insert(path).second) return;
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
  std::lock_guard hold(chosen->mutex);
  for (const std::string& path : paths) keep(chosen->sources, path);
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

}  // namespace tovel
