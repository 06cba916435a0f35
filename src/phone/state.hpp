// The phone transfer's run-time state, `Phone`: the running server, the pet
// picture for the phone page, the outbox with its version, and the offers.
// Nothing of it is saved; phone.json keeps what outlives the program.
//
// Lock order: the server lock or the outbox lock may be held while
// phone_json_lock is taken, never the reverse; the offers lock is never held
// while a body streams, a file moves or phone_json_lock is taken.
#pragma once

#include "phone/settings.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

// The pairing code, shared with the running server so that a new one takes
// effect at once.
struct PhoneCode {
  std::mutex mutex;
  std::string code;
};


// The record of the running server.
struct PhoneHttp;

struct PhoneServer {
  std::optional<std::string> address;  // dotted IPv4, or none without a network
  std::shared_ptr<PhoneCode> code;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<std::uint64_t>> last_request;  // ms since the Unix epoch
  std::uint16_t port = 0;
};

// One file announced in an offer.
struct Spec {
  std::string name;
  std::uint64_t size = 0;
};

enum class OfferStatus { Pending, Accepted, Rejected };

// Where the upload of one announced file stands: an index is taken by one
// upload at a time, and once stored it is done for good.
enum class UploadState : std::uint8_t { Waiting, Receiving, Done };

struct PhoneOffer {
  Device device;
  std::vector<Spec> files;
  std::optional<std::string> text;  // dropped once delivered
  OfferStatus status = OfferStatus::Pending;
  std::vector<UploadState> uploads;  // one per file
  std::uint64_t made = 0;            // the order of making: lower is older
  std::int64_t used_ms = 0;          // timer_clock_ms of the last use
};

inline constexpr std::size_t kOutboxLimit = 50;
inline constexpr std::size_t kAvatarLimit = 1999999;

struct Phone {
  std::mutex server_mutex;
  std::optional<PhoneServer> server;
  // Every server started, also one closed while its requests still run: at
  // quit each is waited for, since its threads use the program's objects.
  std::vector<std::weak_ptr<PhoneHttp>> started;

  std::mutex avatar_mutex;
  std::optional<std::string> avatar;  // PNG bytes

  std::mutex outbox_mutex;
  std::vector<Sent> outbox;  // newest first
  std::uint64_t outbox_version = 0;
  bool ending = false;  // quitting: long polls answer at once
  std::condition_variable outbox_changed;
  std::atomic<bool> outbox_restored{false};
  std::atomic<std::uint64_t> last_desk_poll{0};

  std::mutex offers_mutex;
  std::map<std::string, PhoneOffer> offers;
  // The latest offers that a new pairing code ended, oldest first, so that
  // an upload under one hears why it is refused.
  std::deque<std::string> renewed_offers;
  std::uint64_t offers_made = 0;
  std::condition_variable offers_changed;
};

}  // namespace tovel
