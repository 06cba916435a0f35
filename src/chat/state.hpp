// The small shared core of the chat: the one running turn of the
// application, the bubble's current intent, the record a turn hands from its
// command to its blocking work, attached files, and the current pet.
#pragma once

#include "core/app_runtime.hpp"
#include "brain/client.hpp"
#include "core/json_io.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

// A file that a page has already turned into text.
struct AttachedFile {
  std::string name;
  std::string text;
};

// A turn's picture as the history keeps it: the PNG (longer side at most
// 1568 px for a picture from a page) and its thumbnail fitting 320 by 320.
struct ChatPicture {
  std::string png;
  std::string thumbnail;
};

// The turn that is running now.
struct RunningTurn {
  std::string token;
  std::string text;                  // the answer as streamed so far
  json steps = json::array();        // the side-car's last progress steps
};

// Registered first among the managed states; lives for the whole process.
// The two parts have independent locks, held only for a copy or a change.
struct Chat {
  std::mutex intent_mutex;
  std::optional<json> bubble_intent;

  std::mutex turn_mutex;
  std::optional<RunningTurn> running;
};

// What send_chat hands to the blocking part of the turn and to the request
// builder.
struct ChatJob {
  std::optional<std::int64_t> screenshot_topic;
  std::string token;
  std::string pet_id;
  std::string display_name;
  std::string description;
  std::string question;  // media markers followed by the text
  std::string text;      // the message exactly as the page sent it
  std::vector<AttachedFile> files;
  std::optional<ChatPicture> picture;
  std::optional<json> image;  // the image part for the side-car
  bool force_search = false;
  bool from_snip = false;
  App* app = nullptr;
  BrainClient brain;
};

struct CurrentPet {
  std::string id;
  std::string display_name;
  std::string description;
};

// True while a turn runs.
bool chat_busy(App& app);

// Milliseconds since the Unix epoch by the system clock; 0 before 1970.
std::int64_t chat_now_ms();

// The pet the user is talking to, its sample texts in the interface
// language; host.pickPet when no pet is active, else load_pet's failure.
std::optional<std::string> current_pet_id(App& app, CurrentPet& out);

// An AttachedFile argument: {name, text} or [name, text]; both required.
ReadError read_value(const json& value, AttachedFile& out);
ReadError check_attached_file(const json& value);

}  // namespace tovel
