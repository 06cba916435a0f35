/*
 * Turns a device's offer of files and text into an entry in Phone's offer map and carries it to an
 * answer. phone_take_offer checks the offer and stores it under a random id: one from a trusted
 * device starts accepted and its text is delivered at once, any other is shown in the bubble and
 * stays pending until phone_answer_offer settles it. phone_wait_offer sleeps on offers_changed
 * meanwhile, so whatever changes a status or removes an offer must signal that condition.
 * offers_mutex guards the map and phone_json_lock the settings file; the two are never held
 * together here.
 */
#include "phone/offers.hpp"

#include "chat/bubble.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "core/timer_clock.hpp"
#include "phone/receive.hpp"
#include "phone/rules.hpp"

#include <algorithm>
#include <tuple>

namespace tovel {
namespace {

// Stamps the trusted entry of `id` with the time of now and saves the file
// (also when nothing matched). True when a trusted entry matched and the
// save succeeded.
bool stamp_trusted(App& app, const std::string& id) {
  // Held from the read to the write, so that a change saved by another holder of this lock is not
  // overwritten with older settings.
  auto hold = phone_json_lock();
  const auto path = phone_json_path(app);
  PhoneSettings settings = phone_settings_from_file(path);
  bool matched = false;
  for (Device& device : settings.trusted)
    if (device.id == id) {
      device.seen = phone_now_ms();
      matched = true;
      break;
    }
  // The write returns an error or nothing, hence the negation. When saving fails, even a trusted
  // device's offer has to be answered by hand.
  const bool saved = !phone_write_settings(path, settings);
  return matched && saved;
}

// What the bubble shows of an offer: the text is cut to a preview of 80 scalars, and is null when
// there is none.
json offer_object(const std::string& id, const PhoneOffer& offer) {
  json files = json::array();
  for (const Spec& spec : offer.files) files.push_back({{"name", spec.name}, {"size", spec.size}});
  json text = nullptr;
  if (offer.text) text = std::string(first_scalars(*offer.text, 80));
  return {{"id", id}, {"device", offer.device.name}, {"files", std::move(files)}, {"text", std::move(text)}};
}

bool offer_is_receiving(const PhoneOffer& offer) {
  return std::find(offer.uploads.begin(), offer.uploads.end(), UploadState::Receiving) != offer.uploads.end();
}

// Makes room for one more offer: the oldest unaccepted goes first, then the
// accepted one used longest ago, one being uploaded to last of all.
void make_room_for_offer(Phone& phone) {
  // Called with offers_mutex held; the caller signals offers_changed. Stops one below the limit,
  // so the insert that follows cannot pass it.
  while (phone.offers.size() >= kOfferLimit) {
    const auto rank = [](const PhoneOffer& offer) {
      // Tuples compare left to right and false sorts before true: a pending offer last used at 900
      // goes before an accepted one last used at 100. The serial number in made settles equal
      // times.
      return std::make_tuple(offer.status == OfferStatus::Accepted, offer_is_receiving(offer), offer.used_ms, offer.made);
    };
    const auto oldest = std::min_element(phone.offers.begin(), phone.offers.end(), [&rank](const auto& a, const auto& b) {
      return rank(a.second) < rank(b.second);
    });
    phone.offers.erase(oldest);
  }
}

}  // namespace

std::string_view offer_status_word(OfferStatus status) {
  switch (status) {
    case OfferStatus::Pending: return "pending";
    case OfferStatus::Accepted: return "accepted";
    case OfferStatus::Rejected: return "rejected";
  }
  return "pending";
}

ReadError read_value(const json& value, Spec& out) {
  return RecordReader(value, "Spec").required("name", out.name).required("size", out.size).finish();
}

ReadError read_value(const json& value, OfferBody& out) {
  if (!value.is_object()) return invalid_type(value, "struct OfferBody");
  return RecordReader(value, "OfferBody")
      .required("device", out.device)
      .field("files", out.files)
      .field("text", out.text)
      .finish();
}

// Looks at the device alone, so faults elsewhere in the body do not matter here. read_value
// returns an error when it fails, so a true result means no device.
std::optional<Device> phone_read_device(const json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find("device");
  if (found == body.end()) return std::nullopt;
  Device device;
  if (read_value(*found, device)) return std::nullopt;
  return device;
}

// The time in seen is zeroed whatever came in; it is set from this computer's clock when the
// device is stamped or trusted.
Device phone_clip_device(const Device& device) {
  return Device{std::string(first_scalars(device.id, 64)), std::string(first_scalars(device.name, 40)), 0};
}

void phone_hello(App& app, const Device& device) {
  stamp_trusted(app, device.id);
  emit_all("phone-connected", {{"device", device.name}});
  emit_to("pet", "phone-incoming", nullptr);
}

std::variant<OfferTaken, std::string> phone_take_offer(App& app, const Device& device, std::vector<Spec> files,
                                                       std::optional<std::string> text) {
  const std::uint64_t max_mb = phone_load_settings(app).maxMb;
  if (text) {
    // Cut first, then tested for blankness: a text whose kept part is all white space counts as
    // none, whatever followed it.
    text = std::string(first_scalars(*text, kOfferTextLimit));
    if (trim_white_space(*text).empty()) text.reset();
  }
  if (files.size() > kOfferFileLimit || (files.empty() && !text)) return host_message("phone.nothing");
  // Compared in MiB so that no product overflows.
  for (const Spec& spec : files) {
    // With max_mb at 100, 104857600 bytes give 100 and rest 0 and pass; one byte more leaves rest
    // 1 and is refused. The message names the limit in GiB, rounded down but at least 1.
    const std::uint64_t mib = spec.size / 1048576, rest = spec.size % 1048576;
    if (mib > max_mb || (mib == max_mb && rest > 0))
      return host_message_with_args("phone.tooBig", {{"name", spec.name}, {"max", std::max<std::uint64_t>(1, max_mb / 1024)}});
  }

  // Comes after the checks, so a refused offer leaves the device's time untouched.
  const bool accepted = stamp_trusted(app, device.id);
  PhoneOffer offer;
  offer.device = device;
  offer.files = std::move(files);
  offer.text = std::move(text);
  offer.status = accepted ? OfferStatus::Accepted : OfferStatus::Pending;
  offer.uploads.assign(offer.files.size(), UploadState::Waiting);
  const std::string id = phone_random_token();
  Phone& phone = app.state<Phone>();
  {
    std::lock_guard hold(phone.offers_mutex);
    phone_forget_stale_offers(phone);
    make_room_for_offer(phone);
    offer.made = ++phone.offers_made;
    offer.used_ms = timer_clock_ms();
    // The map gets a copy; the local offer keeps its text for the delivery or the bubble once the
    // lock is released.
    PhoneOffer& kept = phone.offers[id] = offer;
    if (accepted) kept.text.reset();  // delivered below, never needed again
    phone.offers_changed.notify_all();  // a waiter of an offer pushed out learns it is gone
  }
  if (accepted) {
    phone_deliver_text(app, offer);
  } else {
    const json object = offer_object(id, offer);
    if (window_exists("bubble") && window_visible("bubble"))
      emit_to("bubble", "phone-offer", object);
    else
      show_bubble(app, json{{"mode", "phone-offer"}, {"offer", object}, {"at", phone_now_ms()}}, false);
    emit_to("pet", "phone-incoming", nullptr);
  }
  return OfferTaken{id, accepted};
}

std::optional<OfferStatus> phone_wait_offer(App& app, const std::string& id, std::chrono::milliseconds wait) {
  Phone& phone = app.state<Phone>();
  std::unique_lock hold(phone.offers_mutex);
  // Fixed once, so that wakeups meant for other offers do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Looked up afresh after each wakeup: waiting releases the mutex, and the offer may have been
    // erased by then.
    const auto found = phone.offers.find(id);
    if (found == phone.offers.end()) return std::nullopt;
    if (found->second.status != OfferStatus::Pending) return found->second.status;
    if (phone.offers_changed.wait_until(hold, deadline) == std::cv_status::timeout) {
      // One last look, since an answer may arrive just as the time runs out. Pending here means
      // still unanswered, nothing means the offer is gone.
      const auto again = phone.offers.find(id);
      return again == phone.offers.end() ? std::nullopt : std::optional(again->second.status);
    }
  }
}

std::optional<std::string> phone_answer_offer(App& app, const std::string& id, const std::string& answer) {
  Phone& phone = app.state<Phone>();
  PhoneOffer offer;
  {
    std::lock_guard hold(phone.offers_mutex);
    phone_forget_stale_offers(phone);
    const auto found = phone.offers.find(id);
    if (found == phone.offers.end()) return host_message("phone.gone");
    // The first answer stands; a later one changes nothing and is not an error.
    if (found->second.status != OfferStatus::Pending) return std::nullopt;
    found->second.status = answer == "reject" ? OfferStatus::Rejected : OfferStatus::Accepted;
    found->second.used_ms = timer_clock_ms();
    phone.offers_changed.notify_all();
    // Copied before the stored text is dropped, so the delivery after the lock still has it.
    offer = found->second;
    found->second.text.reset();  // delivered below or refused: never needed again
  }
  if (answer == "trust") {
    auto hold = phone_json_lock();
    const auto path = phone_json_path(app);
    PhoneSettings settings = phone_settings_from_file(path);
    const bool known = std::any_of(settings.trusted.begin(), settings.trusted.end(),
                                   [&offer](const Device& device) { return device.id == offer.device.id; });
    if (!known) settings.trusted.push_back(Device{offer.device.id, offer.device.name, phone_now_ms()});
    if (auto error = phone_write_settings(path, settings)) return error;
  }
  if (offer.status == OfferStatus::Accepted) phone_deliver_text(app, offer);
  return std::nullopt;
}

void phone_end_offers(App& app, bool new_code) {
  Phone& phone = app.state<Phone>();
  std::lock_guard hold(phone.offers_mutex);
  // Ids are remembered only when the code is renewed; past twice kOfferLimit the ones added first
  // are dropped.
  if (new_code)
    for (const auto& [id, offer] : phone.offers) phone.renewed_offers.push_back(id);
  while (phone.renewed_offers.size() > 2 * kOfferLimit) phone.renewed_offers.pop_front();
  phone.offers.clear();
  phone.offers_changed.notify_all();
}

// Call with offers_mutex held. An offer with a file still arriving is kept however old it is, and
// one aged exactly kOfferLifetimeMs stays too.
void phone_forget_stale_offers(Phone& phone) {
  const std::int64_t now = timer_clock_ms();
  const auto erased = std::erase_if(phone.offers, [now](const auto& entry) {
    return now - entry.second.used_ms > kOfferLifetimeMs && !offer_is_receiving(entry.second);
  });
  if (erased > 0) phone.offers_changed.notify_all();
}

CommandResult cmd_phone_answer(CommandCall& call) {
  if (auto error = phone_answer_offer(call.app, call.str("id"), call.str("answer"))) return CommandResult::failure(*error);
  return CommandResult::success();
}

}  // namespace tovel
