// Model services: the built-in table of services, the draft of one service
// as the model set-up edits it, the address rule, and the conversions
// between a draft and the assistant's settings record.
//
// Nothing here talks to the network or keeps state; failures are host
// messages in the interface language.
#pragma once

#include "companion_settings.hpp"
#include "json_io.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// One model service as the set-up page edits it.
struct Draft {
  std::string service;  // a key of the service table
  std::string baseUrl;
  std::string model;
  std::string visionModel;  // empty: the chat model
  bool canSee = false;
  std::uint32_t contextWindow = 32768;
  std::string protocol;

  bool operator==(const Draft&) const = default;
};

// Reads a draft: an object with exactly its seven keys, or an array of the
// seven values in field order. The reason names the faulty field.
ReadError draft_from_value(const json& value, Draft& out);
ReadError read_value(const json& value, Draft& out);
// The check of a `Draft` command argument, for the dispatch.
ReadError check_draft_record(const json& value);

// The draft as a generic JSON object of its seven keys.
json model_entry_value(const Draft& draft);

// The service table's row {label, baseUrl, protocol, keyRequired} of
// `service`; host.unknownService when no row has exactly that key.
std::optional<std::string> provider_table_row(std::string_view service, json& out);

// Checks a service address typed by a user and hands back its normalised
// form (lower-case scheme and host, default port left out, no trailing "/").
// HTTPS for every host, HTTP only for this computer; no user name,
// password, query or fragment.
std::optional<std::string> endpoint_check(std::string_view address, std::string& out);

// "<service>-<sha256 hex of the address without trailing slashes>": the
// credential account of a key stored for that service address.
std::string service_address_print(std::string_view service, std::string_view address);

// The model draft of a settings record; an empty protocol becomes the
// table row's (empty when the service has no row).
Draft model_draft_from_settings(const CompanionSettings& settings);

// Writes the draft's seven fields and `credential_ref` into `settings`;
// nothing else changes.
void model_draft_clone(const Draft& draft, CompanionSettings& settings, std::string_view credential_ref);

}  // namespace tovel
