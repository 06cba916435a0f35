#include "pets/housekeeping.hpp"

#include "pets/library.hpp"
#include "shell/nesto_window.hpp"
#include "core/settings.hpp"

#include <cstdio>
#include <exception>
#include <thread>
#include <variant>

namespace tovel {
namespace {

// Makes `pet_id` the active pet; a failed save is reported and ends the
// notification of this arrival.
bool activate(App& app, State& state, const std::string& pet_id) {
  if (auto failure = update_settings(state, [&](Settings& s) { s.activeId = pet_id; })) {
    emit_settings_error(app, *failure);
    return false;
  }
  return true;
}

void feature_used(App& app, const HousekeepingHooks& hooks, std::string_view feature) {
  if (hooks.feature_used) hooks.feature_used(app, feature);
}

// The notifications of one outcome: settings, pet window, hub and its event.
void notify_inbox_outcome(App& app, State& state, const HousekeepingHooks& hooks, const InboxOutcome& outcome) {
  if (const auto* pet = std::get_if<PetArrival>(&outcome)) {
    if (!activate(app, state, pet->petId)) return;
    if (!pet->updated) feature_used(app, hooks, "make-pet");
    refresh_pet_window(app);
    open_nesto_window(app);
    emit_to_nesto(app, "pet-arrived", json{{"name", pet->name}, {"updated", pet->updated}});
  } else if (const auto* outfit = std::get_if<OutfitArrival>(&outcome)) {
    if (!activate(app, state, outfit->petId)) return;
    refresh_pet_window(app);
    open_nesto_window(app);
    emit_to_nesto(app, "pet-arrived",
                  json{{"name", outfit->displayName},
                       {"updated", outfit->updated},
                       {"petId", outfit->petId},
                       {"outfitId", outfit->outfitId},
                       {"kind", "outfit"}});
  } else if (const auto* teaching = std::get_if<TeachingArrival>(&outcome)) {
    feature_used(app, hooks, "teach");
    refresh_pet_window(app);
    open_nesto_window(app);
    emit_to_nesto(app, "draft-arrived", json(teaching->summary));
  } else if (std::holds_alternative<ToolCardArrival>(outcome)) {
    open_nesto_window(app);
    emit_to_nesto(app, "settings-section", json("tools"));
  } else {
    // A refusal does not open the hub; an open one shows it.
    refresh_pet_window(app);
    emit_to_nesto(app, "draft-failed", json(std::get<DeliveryRefused>(outcome).message));
  }
}

void housekeeping_thread(App& app, std::shared_ptr<HousekeepingContext> context) {
  for (;;) {
    {
      std::unique_lock hold(context->mutex);
      if (context->wake.wait_for(hold, kHousekeepingInterval, [&] { return context->stop; })) return;
    }
    try {
      if (!housekeeping_round(app, context)) return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "housekeeping: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "housekeeping: round ended abnormally\n");
    }
  }
}

}  // namespace

bool HousekeepingContext::stopping() {
  std::lock_guard hold(mutex);
  return stop;
}

void HousekeepingContext::request_stop() {
  {
    std::lock_guard hold(mutex);
    stop = true;
  }
  wake.notify_all();
}

Housekeeping::~Housekeeping() {
  if (context) context->request_stop();
  join_serving_main(thread);
}

bool housekeeping_round(App& app, const std::shared_ptr<HousekeepingContext>& context) {
  State* state = app.try_state<State>();
  if (!state || context->stopping()) return false;
  post_main([&app, context] { revalidate_pet_position(app, context->last_seen); });

  const std::filesystem::path data_dir = state->data_dir;
  const std::vector<InboxOutcome> outcomes = import_inbox(data_dir, context->inbox, context->hooks.inbox);
  for (const InboxOutcome& outcome : outcomes) {
    if (context->stopping()) return false;
    notify_inbox_outcome(app, *state, context->hooks, outcome);
  }
  return true;
}

std::optional<std::string> start_housekeeping(App& app, HousekeepingHooks hooks) {
  auto context = std::make_shared<HousekeepingContext>();
  context->hooks = std::move(hooks);
  context->last_seen.monitors = pet_window_monitors(app);
  Housekeeping& housekeeping = app.manage<Housekeeping>();
  housekeeping.context = context;
  try {
    housekeeping.thread = std::thread(housekeeping_thread, std::ref(app), context);
  } catch (const std::exception& e) {
    return std::string("the housekeeping thread cannot be started: ") + e.what();
  }
  return std::nullopt;
}

void stop_housekeeping(App& app) {
  Housekeeping* housekeeping = app.try_state<Housekeeping>();
  if (!housekeeping) return;
  if (housekeeping->context) housekeeping->context->request_stop();
  join_serving_main(housekeeping->thread);
}

}  // namespace tovel
