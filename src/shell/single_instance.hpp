// One program per data folder. The first start holds a lock on a file in the
// folder for as long as it runs, which the kernel lets go of when the process
// ends, however it ends, and listens on a socket of the folder's in the
// user's runtime folder ($XDG_RUNTIME_DIR). A later start
// (a launcher, the login start, a terminal) finds the lock held, asks the
// running program through the socket to show itself, and ends, instead of
// writing the same files as a second copy.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

namespace tovel {

class SingleInstance {
 public:
  enum class Start { First, HandedOver };
  // How long a later start waits for the running program to answer.
  static constexpr std::chrono::milliseconds kPatience{10'000};

  SingleInstance() = default;
  // Stops serving, removes the socket and lets go of the folder.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Before anything is written in `data_dir`: refuses the folder as
  // check_data_dir does, creates it, and takes it for this process (First),
  // or asks the program that holds it to show itself (HandedOver, once it
  // has). A holder that ends meanwhile leaves the folder to this process.
  // Gives the failure text when the folder cannot be used, or when its
  // holder neither answers nor ends within `patience`. Once only.
  std::variant<Start, std::string> claim(std::string_view identifier, const std::filesystem::path& data_dir,
                                         std::chrono::milliseconds patience = kPatience);

  // After a First claim: runs `shown` on the main thread for every later
  // start, which is answered once it has run. Queued work waits for the
  // event loop, so a start that comes while this one starts up waits too.
  void serve(std::function<void()> shown);
  // Later starts are no longer shown anything (they wait until this process
  // ends, and then take the folder). Before the program is torn down.
  void stop_serving();

 private:
  std::optional<std::string> listen_for_starts();
  bool ask_holder(std::chrono::steady_clock::time_point deadline);

  int lock_ = -1;
  int sockets_ = -1;  // the folder of the socket
  std::string socket_name_;
  int listener_ = -1;
  int stop_read_ = -1;
  int stop_write_ = -1;
  std::shared_ptr<std::atomic<bool>> serving_;
  std::thread server_;
};

}  // namespace tovel
