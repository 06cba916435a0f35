// Offers from the phone: nothing reaches the computer without one. A phone
// says hello, announces its files and text, and either a trusted phone is
// accepted at once or the user answers in the bubble while the phone waits.
// Offers are kept only for a while, only so many, and only for the pairing
// code and the run of the server that took them.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "phone/state.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovel {

inline constexpr std::size_t kOfferFileLimit = 500;
inline constexpr std::size_t kOfferTextLimit = 100000;
// An offer is forgotten this long after its last use (taken, answered, an
// upload begun or ended), unless a phone is uploading under it: long enough
// for a user who answers late and for a phone that sends many large files.
inline constexpr std::int64_t kOfferLifetimeMs = 30 * 60 * 1000;
// At most this many offers are kept; a new one pushes out the oldest offer
// that was not accepted, and only when there is none the oldest accepted one.
inline constexpr std::size_t kOfferLimit = 32;

std::string_view offer_status_word(OfferStatus status);

ReadError read_value(const json& value, Spec& out);

// The body of POST offer.
struct OfferBody {
  Device device;
  std::vector<Spec> files;
  std::optional<std::string> text;
};
ReadError read_value(const json& value, OfferBody& out);

// The "device" member of a hello body, or nothing.
std::optional<Device> phone_read_device(const json& body);
// Id cut to 64 characters, name to 40, seen 0.
Device phone_clip_device(const Device& device);

void phone_hello(App& app, const Device& device);

struct OfferTaken {
  std::string id;
  bool accepted = false;
};
// The new offer, or the refusal text.
std::variant<OfferTaken, std::string> phone_take_offer(App& app, const Device& device, std::vector<Spec> files,
                                                       std::optional<std::string> text);

// The offer's status once it is no longer pending or the time is up; none
// for an unknown id.
std::optional<OfferStatus> phone_wait_offer(App& app, const std::string& id, std::chrono::milliseconds wait);

std::optional<std::string> phone_answer_offer(App& app, const std::string& id, const std::string& answer);

// Forgets every offer and wakes every waiter: no upload is taken under an
// offer of an earlier pairing code or an earlier run of the server. With
// `new_code`, the offers' ids are kept (the latest 2 × kOfferLimit) to tell
// a late upload under one that the new code ended it.
void phone_end_offers(App& app, bool new_code = false);

// Forgets the offers past their lifetime; the caller holds the offers lock.
void phone_forget_stale_offers(Phone& phone);

CommandResult cmd_phone_answer(CommandCall& call);

}  // namespace tovel
