// The process entry: the two switches, the configuration built on a thread with
// an 8 MiB stack, the data folder taken (or a later start handed over to the
// program that runs), the managed states, the hooks, and the event loop.
#include "app/app_setup.hpp"
#include "brain/probe.hpp"
#include "brain/companion.hpp"
#include "app/command_table.hpp"
#include "reminders/scheduled_tasks.hpp"
#include "reminders/scheduler.hpp"
#include "app/window_events.hpp"
#include "phone/http.hpp"
#include "phone/server.hpp"
#include "shell/single_instance.hpp"

#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

int brain_probe_mode() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "大脑检查失败：%s\n", error.message().c_str());
    return 1;
  }
  std::filesystem::path sidecar = self.parent_path() / "ruvareriv-izazo";
  if (auto failure = tovel::brain_probe(sidecar)) {
    std::fprintf(stderr, "大脑检查失败：%s\n", failure->c_str());
    return 1;
  }
  return 0;
}

struct ConfigJob {
  std::unique_ptr<tovel::AppConfig> config;
};

void* build_config(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->config = std::make_unique<tovel::AppConfig>(tovel::build_app_config());
  } catch (const std::exception&) {
    job->config.reset();
  }
  return nullptr;
}

// Builds the application configuration on its own thread with a big stack.
std::unique_ptr<tovel::AppConfig> config_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  ConfigJob job;
  pthread_t thread;
  if (pthread_create(&thread, &attr, build_config, &job) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  pthread_setname_np(thread, "tovel-context");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (!job.config) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    std::exit(101);
  }
  return std::move(job.config);
}

}  // namespace

int main(int argc, char** argv) {
  // Every thread that allocates would get a malloc arena of its own, which
  // keeps the pages it freed; a program that mostly waits needs two. The web
  // processes inherit the limit unless the user set one.
  mallopt(M_ARENA_MAX, 2);
  setenv("MALLOC_ARENA_MAX", "2", 0);
  if (argc > 1 && std::string_view(argv[1]) == "--brain-probe") return brain_probe_mode();

  // Held from before anything is written in the data folder until the
  // process ends, after everything that writes there has stopped.
  tovel::SingleInstance instance;
  std::unique_ptr<tovel::AppConfig> config = config_on_big_stack();
  bool autostart = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg == "--autostart") autostart = true;
    if (arg == "--automation") config->automation = true;
  }
  if (autostart) {
    for (auto& window : config->windows)
      if (window.label == "nesto") {
        window.visible = false;
        window.focused = false;
        break;
      }
  }

  tovel::App app(std::move(*config));
  // Without a folder start-up stops anyway, and says why.
  if (auto data_dir = tovel::app_data_dir(app)) {
    auto claimed = instance.claim(app.config().identifier, *data_dir);
    if (auto* failure = std::get_if<std::string>(&claimed)) {
      std::fprintf(stderr, "%s\n", failure->c_str());
      return 101;
    }
    if (std::get<tovel::SingleInstance::Start>(claimed) == tovel::SingleInstance::Start::HandedOver) {
      std::fprintf(stderr, "Tovel is already running, and shows its pet again.\n");
      return 0;
    }
  }
  tovel::phone_use_page_assets(kBuiltinAssets);
  tovel::register_startup_states(app);
  app.set_setup_hook(tovel::app_setup);
  app.set_window_event_hook(tovel::handle_window_event);
  app.set_command_hook(tovel::route_command);
  instance.serve([&app] { tovel::show_for_later_start(app); });
  int status = tovel::run_app(app);
  instance.stop_serving();
  tovel::stop_background_threads(app);
  tovel::phone_stop_at_exit(app);
  if (auto* companion = app.try_state<tovel::Companion>()) tovel::stop_reminder_scheduler(*companion);
  tovel::stop_task_runs();
  // The side-car's supervisor calls back into the application; it must be
  // gone before the application is torn down. Dropping the owning client
  // ends the side-car and waits for its supervisor.
  if (auto* companion = app.try_state<tovel::Companion>()) {
    std::optional<tovel::BrainClient> client;
    {
      std::lock_guard lock(companion->client_mutex);
      client.swap(companion->brain_client);
    }
  }
  // A run's request ends with its side-car; its thread leaves without
  // touching anything once the client is gone.
  tovel::wait_task_runs(std::chrono::seconds(5));
  return status;
}
