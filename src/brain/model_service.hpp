// Model services: the built-in table of services, the draft of one service
// as the model set-up edits it, the address rule, and the conversions
// between a draft and the assistant's settings record.
//
// Nothing here talks to the network or keeps state; failures are host
// messages in the interface language.
#pragma once

#include "brain/companion_settings.hpp"
#include "core/json_io.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

struct Companion;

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

// The draft checked and normalised for use: a known service, an address
// that passes endpoint_check (and replaces baseUrl), model names trimmed of
// white space, at most 200 bytes and free of control characters, a context
// window of 256 to 16000000 tokens, and the table row's protocol unless the
// service is "custom", whose own protocol must be a known one. The first
// failing rule's message; `out` is set only on success.
std::optional<std::string> model_draft_check(const Draft& draft, bool require_model, Draft& out);

// "<service>-<sha256 hex of the address without trailing slashes>": the
// credential account of a key stored for that service address.
std::string service_address_print(std::string_view service, std::string_view address);

// The model draft of a settings record; an empty protocol becomes the
// table row's (empty when the service has no row).
Draft model_draft_from_settings(const CompanionSettings& settings);

// Writes the draft's seven fields and `credential_ref` into `settings`;
// nothing else changes.
void model_draft_clone(const Draft& draft, CompanionSettings& settings, std::string_view credential_ref);

// ---- A checked draft and the key stored for its address ----
// These read the settings in force under the companion's settings mutex,
// held only for the copy, and never while the index or the credential
// store is read.

// The address print of the settings in force when they keep the key of the
// draft's service and address under the legacy account (an empty
// credentialRef); nothing otherwise, also when their address fails the
// address check.
std::optional<std::string> settings_legacy_print(const Draft& checked, Companion& companion);

// The draft's revision: the pending account of its print's index record;
// without a record, the settings' credentialRef when they name the same
// print; else the empty text. Fails only when the index cannot be read.
std::optional<std::string> model_draft_revision(const Draft& checked, Companion& companion, std::string& out);

// The key stored for the draft under `revision` (empty when none). An empty
// revision reads the legacy account: the settings' when
// settings_legacy_print names one, else the draft's own print.
std::optional<std::string> model_draft_key(const Draft& checked, Companion& companion, std::string_view revision,
                                           std::string& out);

}  // namespace tovel
