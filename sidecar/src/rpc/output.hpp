// The side-car's protocol output: every line goes through one lock and is
// written whole with write(2), so lines never interleave and nothing waits in
// a buffer.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string_view>

namespace sidecar {

class Output {
 public:
  // Several lines written under one hold of the lock.
  class Batch {
   public:
    void line(const nlohmann::json& message);
    // Raw bytes followed by a line feed, for deliberately broken lines.
    void raw(std::string_view bytes);
    void close();

   private:
    friend class Output;
    explicit Batch(Output& out) : out_(out) {}
    Output& out_;
  };

  // Takes ownership of `fd`.
  explicit Output(int fd);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void write(const nlohmann::json& message);
  void batch(const std::function<void(Batch&)>& fill);
  // Closes the stream; later lines are dropped.
  void close();

 private:
  void put_locked(std::string text);
  void close_locked();

  std::mutex mutex_;
  int fd_;
};

}  // namespace sidecar
