// The inbox: the folder `inbox` in the data folder, where outside coding
// agents hand in pets, outfits, teaching packages and tool cards. An agent copies a delivery into
// ".tmp-<name>" and renames it to "<name>" when complete; one pass takes each
// such folder, hands it to the importer of its kind, and answers in the inbox
// itself: ".done-<name>.json" for a delivery taken, or the delivery moved to
// ".failed-<name>" with the reason in error.txt. Leftovers of the protocol
// (".tmp-", ".done-", ".failed-", ".decision-") go after one day.
//
// Deliveries are outside input: a delivery that is or holds a link, or holds
// anything but files and folders, is refused before any importer reads it,
// and nothing the pass writes goes through a link.
#pragma once

#include "core/json_io.hpp"

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovel {

// Catalogue keys of the refusals the pass gives itself.
inline constexpr std::string_view kInboxRefusesLinks = "host.inboxLink";
inline constexpr std::string_view kBadDeliveryNumber = "host.inboxDeliveryName";

// A pet package was installed.
struct PetArrival {
  std::string petId;
  std::string name;  // its displayName as installed
  bool updated = false;
};

// An outfit package was added to an installed pet.
struct OutfitArrival {
  std::string petId;
  std::string outfitId;
  std::string displayName;
  bool updated = false;
};

// A teaching package became a draft waiting for the user.
struct TeachingArrival {
  std::string petId;
  std::string draftId;
  std::string summary;
};

// A tool card was recorded as a pending proposal under its ticket.
struct ToolCardArrival {
  std::string ticket;
  std::string id;  // the catalogue id of the proposed tool
};

// A delivery was refused; `message` is also what error.txt holds.
struct DeliveryRefused {
  std::string message;
};

// What one pass made of one delivery.
using InboxOutcome = std::variant<PetArrival, OutfitArrival, TeachingArrival, ToolCardArrival, DeliveryRefused>;

// Deliveries whose last step (moving a refused one aside, or removing a
// taken one) failed. They are reported once and then passed over while the
// folder stays as it was, so a stuck delivery is neither imported nor
// announced again every few seconds; each pass quietly retries the step.
struct InboxMemory {
  struct Stuck {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    bool taken = false;         // the receipt was written; only the removal is left
    std::string message;        // the refusal, for error.txt once the move works
  };
  std::map<std::string, Stuck> stuck;  // by the delivery's name as stored
};

// The receivers of the kinds of delivery that the folders above the pets
// own: tool cards and teaching packages; app/ sets them. Unset, such a
// delivery is refused as a package of an unknown kind.
struct InboxReceivers {
  // Checks the delivery folder `folder`, named `name` (its ticket), and
  // records its card; `id` receives the card's catalogue id. The failure
  // text becomes the refusal.
  std::function<std::optional<std::string>(const std::filesystem::path& data_dir, const std::filesystem::path& folder,
                                           std::string_view name, std::string& id)>
      tool_card;
  // The receipt of a recorded card.
  std::function<ordered_json(std::string_view id, std::string_view ticket)> tool_card_receipt;
  // Turns the checked delivery folder `folder` (a teaching package) into a
  // waiting draft, described in `out`.
  std::function<std::optional<std::string>(const std::filesystem::path& data_dir, const std::filesystem::path& folder,
                                           TeachingArrival& out)>
      teaching;
};

// One pass over the inbox of `data_dir`, tool cards handed to `receivers`:
// clean-up of old leftovers, then one outcome per delivery taken or
// refused, in listing order. Never fails: a
// missing or unreadable inbox (or one that is a link) gives an empty list,
// and failures of the clean-up, receipt and failure steps are ignored.
// Blocking; runs on the housekeeping thread.
std::vector<InboxOutcome> import_inbox(const std::filesystem::path& data_dir, InboxMemory& memory,
                                       const InboxReceivers& receivers);

}  // namespace tovel
