// Searching the chat history for the side-car, the web pages a topic has
// already used, and the daily web-search allowance.
#pragma once

#include "brain/client.hpp"
#include "brain/host_context.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

std::optional<std::string> search_history(const std::filesystem::path& brain_dir, std::string_view query, json& out);
std::optional<std::string> record_search_urls(const std::filesystem::path& brain_dir, std::int64_t turn_id,
                                              const std::vector<std::string>& urls);
// Newest first, at most 500.
std::optional<std::string> topic_search_urls(const std::filesystem::path& brain_dir, std::int64_t turn_id,
                                             std::vector<std::string>& out);
std::optional<std::string> use_daily_search(const std::filesystem::path& brain_dir, std::string_view day,
                                            std::uint64_t cap, bool& granted);

// The side-car's requests, after the dispatcher has checked the token and
// the request's gate (the memory switch for host.search, a stored turn for
// host.reserveSearch). Refusals are fixed texts; database failures pass on
// SQLite's own.
// {query}: the results of search_history.
BrainResult host_search(HostContext& context, const json& params);
// {urls}: up to five http(s) addresses, recorded for the topic of `turn_id`.
BrainResult host_web_results(HostContext& context, const json& params, std::optional<std::int64_t> turn_id);
// One search from today's allowance: true when granted.
BrainResult host_reserve_search(HostContext& context);

}  // namespace tovel
