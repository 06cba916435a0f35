#include "core/app_runtime.hpp"

#include "core/json_io.hpp"

#include <cstdio>
#include <cstdlib>

namespace tovel {

void fatal(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::abort();
}

App::App(AppConfig config) : config_(std::move(config)) {}
App::~App() = default;

void App::manage_erased(std::type_index type, std::shared_ptr<void> value, const char* name) {
  std::lock_guard lock(states_mutex_);
  if (!states_.emplace(type, std::move(value)).second)
    fatal(std::string("state for type ") + name + " is already managed");
}

void* App::find_erased(std::type_index type) const {
  std::lock_guard lock(states_mutex_);
  auto found = states_.find(type);
  return found == states_.end() ? nullptr : found->second.get();
}

void App::set_setup_hook(SetupHook hook) { setup_ = std::move(hook); }
void App::set_window_event_hook(WindowEventHook hook) { window_event_ = std::move(hook); }
void App::set_command_hook(CommandHook hook) { command_ = std::move(hook); }

std::optional<std::string> App::run_setup() {
  if (setup_done_) return std::nullopt;
  setup_done_ = true;
  if (!setup_) return std::nullopt;
  return setup_(*this);
}

void App::deliver_window_event(const std::string& label, const WindowEvent& event) {
  if (window_event_) window_event_(*this, label, event);
}

void App::deliver_command(Invocation call) {
  if (command_ && command_(*this, call)) return;
  // The name is none of ours: the bridge answers for it.
  std::string text = "Command " + call.name + " not found";
  if (call.reply) call.reply(false, json(text));
}

std::variant<PageCommandMessage, PageEventMessage, std::string> read_page_message(std::string_view text) {
  constexpr std::string_view kShape =
      "the bridge takes {\"cmd\": name, \"args\": {...}} or {\"emit\": event, \"payload\": ...}";
  json envelope;
  if (auto error = parse_json(text, envelope)) return "the bridge could not read the message: " + *error;
  if (!envelope.is_object()) return std::string(kShape);
  auto emit = envelope.find("emit");
  if (emit != envelope.end() && emit->is_string()) {
    auto payload = envelope.find("payload");
    return PageEventMessage{emit->get<std::string>(), payload == envelope.end() ? "null" : payload->dump()};
  }
  auto name = envelope.find("cmd");
  if (name == envelope.end() || !name->is_string()) return std::string(kShape);
  PageCommandMessage call{name->get<std::string>(), std::nullopt};
  if (!envelope.contains("bytes")) {
    auto args = envelope.find("args");
    call.body = args == envelope.end() ? json::object() : std::move(*args);
  }
  return call;
}

void App::listen_page_event(std::string event, PageEventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  page_listeners_.emplace_back(std::move(event), std::move(listener));
}

void App::deliver_page_event(const std::string& event, const std::string& payload_text) {
  json payload;
  if (parse_json(payload_text, payload)) payload = nullptr;
  emit_all(event, payload);
  std::vector<PageEventListener> matching;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [name, listener] : page_listeners_)
      if (name == event) matching.push_back(listener);
  }
  for (const auto& listener : matching) listener(*this, payload_text);
}

std::optional<std::filesystem::path> roaming_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/')
    return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir(const App& app) {
  auto base = roaming_data_dir();
  if (!base) return std::nullopt;
  return *base / app.config().identifier;
}

}  // namespace tovel
