// One started side-car: its own process group, three close-on-exec pipes, a
// reader thread on each output stream. The supervisor is the only user.
#pragma once

#include "brain/queue.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// Longest standard-output line the host reads. Longer lines are not held,
// so a runaway side-car cannot exhaust memory; 16 MiB leaves room for the
// largest answers the side-car gives (model lists, voice catalogues, long
// translations) many times over.
inline constexpr std::size_t kBrainMaxLineBytes = 16u << 20;

// What the first bytes of a line that cannot be read (too long, too deep,
// not JSON) tell about it, or nothing for a line that is no object at all
// (stray output, which is skipped as before). Only the members before the
// first nested value are looked at: the id, the method, and whether a
// "result" or "error" follows.
std::optional<brain_message::UnreadableLine> classify_unreadable_line(std::string_view head,
                                                                      std::uint64_t generation);

// A write that makes no progress for this long means the side-car stopped
// reading its input; the write then fails instead of blocking the host.
inline constexpr std::chrono::milliseconds kBrainWriteStall{10000};

class BrainProcess {
 public:
  BrainProcess(pid_t pid, int input) : pid_(pid), input_(input) {}
  BrainProcess(const BrainProcess&) = delete;
  BrainProcess& operator=(const BrainProcess&) = delete;
  // Kills the whole process group, closes the input and waits for the
  // process, so no side-car outlives its handle.
  ~BrainProcess();

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  int input() const { return input_; }

 private:
  pid_t pid_;
  int input_;
};

// Starts the program with `args` (no shell) and its two readers, which post
// Line and Exited of `generation` to `queue`. Nothing when the start fails.
std::unique_ptr<BrainProcess> brain_spawn(const std::filesystem::path& exe_path,
                                          const std::vector<std::string>& args, std::uint64_t generation,
                                          const std::filesystem::path& logs_dir,
                                          std::shared_ptr<BrainQueue> queue);

// Writes the value as one compact line. False when the side-car cannot take
// it (gone, input closed, or stalled for `stall`).
bool brain_write_line(BrainProcess& process, const json& value,
                      std::chrono::milliseconds stall = kBrainWriteStall);

// The log text of one standard-error line.
std::string_view brain_stderr_class(std::string_view line);

}  // namespace tovel
