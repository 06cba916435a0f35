// The steps of a turn as the pages show them: what the assistant searched,
// read or changed, each with its status, sent to the host whenever it
// changes.
#pragma once

#include "rpc/server.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace sidecar::tools {

class StepLog {
 public:
  StepLog(Server& server, std::string token) : server_(server), token_(std::move(token)) {}

  // Adds a running step and tells the pages; its index, for finish().
  // `offset` is where in the shown answer text the step happened.
  std::size_t start(const std::string& name, const std::string& label, const std::string& argument,
                    std::size_t offset);
  // Marks the step done or failed (with the reason the pages show);
  // `pages` lists what a reading step read.
  void finish(std::size_t index, bool ok, const std::string& reason = {},
              const nlohmann::json& pages = nullptr);

  // Adds a failed step that ran no tool, such as the tools the model would
  // not take; the pages give it its label by its name, and are told.
  void add_failed(const std::string& name, const std::string& reason, std::size_t offset);

  const nlohmann::json& value() const { return steps_; }

 private:
  void publish();

  Server& server_;
  const std::string token_;
  nlohmann::json steps_ = nlohmann::json::array();
};

// The label of a step in the interface language `locale` ("zh", "en",
// ...), by the step's kind; `tool` fills the label of another service's
// tool. Unknown languages get English.
std::string step_label(std::string_view kind, std::string_view locale, std::string_view tool = {});

}  // namespace sidecar::tools
