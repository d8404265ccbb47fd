// The text the agent reads of media records: one numbered entry per asset
// (id, name, kind, status, score, project, tags, title, match, an address
// to fetch it from, the follow-up status call), the list of at most eight,
// the summary of a video's text extraction, and the reduction of list
// replies to their records.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

// An address the agent can fetch the asset from; its lifetime when the
// service gave one.
struct MediaUseUrl {
  std::string url;
  std::optional<std::uint64_t> expires_in_seconds;
};

// The record's own address when it carries one, else the service's
// download address of its id (one request); none on any problem.
std::optional<MediaUseUrl> resolve_media_use_url(const nlohmann::json& record,
                                                 const std::optional<types::Uuid>& workspace,
                                                 const client::McpClient& client);

std::string render_media_item(std::size_t position, const nlohmann::json& record,
                              const std::optional<std::string>& use_url,
                              std::optional<std::uint64_t> expires_in_seconds);

// Empty when `value` is no array or an empty one. Only the first three
// records get their use URL looked up, one after the other.
std::string render_media_list(std::string_view noun, const nlohmann::json& value,
                              const std::optional<types::Uuid>& workspace,
                              const client::McpClient& client);

std::optional<std::string> video_text_extraction_summary(const nlohmann::json& record);

// The array itself, else its `items` array, else its `results` array, else
// the value unchanged.
nlohmann::json extract_media_items(nlohmann::json value);

// Trimmed; past `max` characters, the first max - 3 and "...".
std::string truncate_media_chars(std::string_view text, std::size_t max);

// The compact JSON text, or "serialize_error" when it cannot be written
// (a text that is no UTF-8).
std::string json_text_or_serialize_error(const nlohmann::json& value);

}  // namespace qx::tools
