// What phones deliver: uploads of accepted offers stored in the received-files
// folder under cleaned names that never replace a file, texts saved beside
// them and shown in the bubble, the list of what arrived, and forgetting
// (and perhaps trashing) received files that the user takes off the pet.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "phone/state.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tovel {

inline constexpr std::size_t kReceivedLimit = 5000;

// Hands the request body to `take` piece by piece until it ends or `take`
// returns false; false when the body could not be read whole.
using PhoneBodyReader = std::function<bool(const std::function<bool(std::string_view piece)>& take)>;
// Moves the next `length` bytes of the body straight into file `fd`,
// without passing them through the program: the count moved, less when the
// body ended early or a write failed.
using PhoneBodyMover = std::function<std::uint64_t(int fd, std::uint64_t length)>;

// The received-files folder for the `folder` setting, created when missing.
std::optional<std::string> phone_received_folder(const std::string& setting, std::filesystem::path& out);

// Stores upload `index` of offer `id`; nothing, or the text for the phone.
// One upload at a time takes an index, and a stored index is done.
std::optional<std::string> phone_receive_file(App& app, const std::string& id, std::uint64_t index,
                                              const PhoneBodyReader& body, std::optional<std::uint64_t> announced,
                                              const PhoneBodyMover& mover = {});

// Streams the body into a part file of its own (named `part_stem`, a random
// token and ".part") and moves it to a free name when `keep`, if given, still
// wants it: the stored path, or "length", "short", "ended" or the system's
// text of the move. A body of an announced length goes through `mover` when
// there is one.
std::variant<std::filesystem::path, std::string> phone_store_upload(const std::filesystem::path& folder,
                                                                    const std::string& part_stem,
                                                                    std::string_view offered_name,
                                                                    std::uint64_t size, const PhoneBodyReader& body,
                                                                    std::optional<std::uint64_t> announced,
                                                                    const std::function<bool()>& keep = {},
                                                                    const PhoneBodyMover& mover = {});

void phone_record_arrival(App& app, const std::filesystem::path& path, bool text);

// An offer has been accepted: the pet hears of it, and a text is saved and
// shown.
void phone_deliver_text(App& app, const PhoneOffer& offer);

void phone_discard_received(App& app, const std::vector<std::string>& paths);

// Shows a folder in the file manager; files.moved when it is no folder.
std::optional<std::string> open_in_explorer(const std::filesystem::path& folder);

std::optional<std::string> phone_open_folder(App& app);

CommandResult cmd_phone_discard(CommandCall& call);
CommandResult cmd_phone_open_folder(CommandCall& call);

}  // namespace tovel
