// Context Feeds: the items the service ranks for a workspace
// (GET /feeds/ground), one feed (GET /feeds/{id}) and the canonical feed of a
// workspace or project (POST /feeds/ensure). Replies come back as plain JSON
// values; every failure goes through map_feeds_api_error with the call's
// label, so a missing feed or a disabled feeds service reads in feed words.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/calls/request_shapes.hpp"  // map_feeds_api_error
#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::client {

inline constexpr std::size_t kFeedQueryMaxChars = 240;
inline constexpr std::string_view kEnsureFeedWorkspaceRequired =
    "workspace_id is required to ensure a feed. Run init(folder_path=\"...\") or pass workspace_id.";

// "/feeds/ground?workspace_id=…[&project_id=…][&limit=1..10][&query=…]"; the
// query is trimmed, cut to 240 characters and encoded, and left out when
// blank.
std::string ground_feeds_path(const types::Uuid& workspace_id, const std::optional<types::Uuid>& project_id,
                              const std::optional<std::string>& query, std::optional<std::uint16_t> limit);

// The fields of the feed tool's input that the feed listing reads.
struct FeedListQuery {
  std::optional<std::string> include{};  // sent trimmed and encoded, unless blank
  std::optional<bool> include_archived{};
  std::optional<std::uint32_t> cursor{};  // 0 is not sent
  std::optional<std::uint16_t> limit{};   // sent within 1..100
};

// "/feeds", then the given workspace, project and listing filters in that
// order; the bare path when none is given. Scope ids are the caller's,
// already resolved.
std::string feed_list_path(const std::optional<types::Uuid>& workspace_id,
                           const std::optional<types::Uuid>& project_id,
                           const FeedListQuery& query);

Result<types::JsonValue, types::ClientError> ground_feeds(const McpClient& client, const types::Uuid& workspace_id,
                                                          const std::optional<types::Uuid>& project_id,
                                                          const std::optional<std::string>& query,
                                                          std::optional<std::uint16_t> limit);

Result<types::JsonValue, types::ClientError> get_feed(const McpClient& client, const types::Uuid& feed_id);

// {"kind", "project_id", "workspace_id"}: a given workspace keeps the
// configured project out; without one both come from the configuration.
// `project_id` is null unless `kind` is exactly "project" and a project was
// chosen. Validation, before anything is sent, without any workspace.
Result<nlohmann::json, types::ClientError> ensure_feed_body(std::string_view kind,
                                                            const std::optional<types::Uuid>& workspace_id,
                                                            const std::optional<types::Uuid>& project_id,
                                                            const types::ClientConfig& config);

Result<types::JsonValue, types::ClientError> ensure_feed(const McpClient& client, std::string_view kind,
                                                         const std::optional<types::Uuid>& workspace_id,
                                                         const std::optional<types::Uuid>& project_id);

}  // namespace qx::client
