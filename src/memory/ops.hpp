// Changes to the memory notebooks: batches of entry operations that are
// applied whole or not at all, the safety check of every new entry, and the
// undo receipt that an assistant batch of a stored chat turn leaves for a
// few seconds.
#pragma once

#include "brain/client.hpp"
#include "brain/host_context.hpp"
#include "core/json_io.hpp"
#include "memory/notebooks.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

enum class MemoryBook { User, Notes };
enum class MemoryAction { Add, Patch, Remove };

struct Operation {
  MemoryBook book = MemoryBook::User;
  MemoryAction action = MemoryAction::Add;
  std::optional<std::string> old_text;
  std::optional<std::string> content;
  bool exact = false;
};

// {book, action, old_text?, content?, exact?} or the array of the five.
ReadError read_value(const json& value, Operation& out);
ReadError check_operation_record(const json& value);

using ReceiptClock = std::chrono::steady_clock;

// The undo record of one assistant batch.
struct MemoryReceipt {
  std::string token;
  std::string pet_id;
  Books before;
  Books after;
  ReceiptClock::time_point expires;
  std::uint64_t id = 0;
};

// The process's receipts: at most one pending. Callers of the two routines
// below hold `mutex` for the whole call; it is always taken before the
// notebooks file lock.
struct MemoryReceipts {
  std::mutex mutex;
  std::optional<MemoryReceipt> pending;
  std::uint64_t last_id = 0;
};

// The one store of the process.
MemoryReceipts& memory_receipts();

bool books_equal(const Books& a, const Books& b);

// Nothing, or host.entryUnsafe.
std::optional<std::string> check_entry_safe(std::string_view text);

// Applies one operation to the working record.
std::optional<std::string> apply_book_operation(Books& books, const Operation& operation, bool by_user);

// Applies the batch to the pet's notebooks and writes them; `token` only for
// an assistant batch whose chat turn is already stored. `out` is the record
// now stored.
std::optional<std::string> apply_memory_operations(MemoryReceipts& receipts, const std::filesystem::path& brain_dir,
                                                   std::string_view pet_id, const std::vector<Operation>& operations,
                                                   bool by_user, const std::optional<std::string>& token, Books& out,
                                                   ReceiptClock::time_point now = ReceiptClock::now());

// Restores the record from before the pending receipt `id`; `out` is the
// restored record.
std::optional<std::string> undo_memory_receipt(MemoryReceipts& receipts, const std::filesystem::path& brain_dir,
                                               std::string_view pet_id, std::uint64_t id, Books& out,
                                               ReceiptClock::time_point now = ReceiptClock::now());

// Shows the pending receipt (or none) to the notification pump, which offers
// its undo in the bubble. The caller holds `receipts.mutex`.
void publish_memory_receipt(HostContext& context, const MemoryReceipts& receipts);

// host.memory {token, operations} on behalf of `conversation`.
BrainResult host_memory_request(HostContext& context, const json& params, const std::string& token,
                                const TokenEntry& conversation);

}  // namespace tovel
