// Media assets a workspace holds (images, video clips, ...): the listing
// (GET /workspaces/{ws}/content), the text search
// (GET /workspaces/{ws}/content/search) and the calls on one asset (its
// record, a clip of it, a download address, its deletion). Replies come
// back as plain JSON values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

struct WorkspaceContentQuery {
  std::optional<std::vector<std::string>> content_types;  // one parameter, joined by ","
  std::optional<types::Uuid> workspace_id;                // else the configured default
  std::optional<types::Uuid> project_id;                  // never defaulted
  std::optional<std::int64_t> limit;                      // sent as given
};

inline constexpr std::string_view kMediaWorkspaceRequired = "workspace_id is required for media operations";

// The path of the listing, or of the search when `search_text` is given (its
// `q` always sent, untrimmed); Validation without any workspace.
Result<std::string, types::ClientError> workspace_content_path(const WorkspaceContentQuery& query,
                                                               const std::optional<std::string>& search_text,
                                                               const types::ClientConfig& config);

// A clip time in seconds: "90", "90s" (every trailing "s" dropped), "1:30"
// or "1:02:03", trimmed first; none when it is no time. Chunks between
// colons are read untrimmed; negative values are kept.
std::optional<double> parse_clip_time_seconds(std::string_view text);

// The asset calls' workspace: the given one, else the configured default;
// Validation kMediaWorkspaceRequired without either.
Result<types::Uuid, types::ClientError> media_workspace(const std::optional<types::Uuid>& workspace,
                                                        const types::ClientConfig& config);

// What a clip request asks for; each member is sent only when present.
struct MediaClipQuery {
  std::optional<double> start_time;  // seconds
  std::optional<double> end_time;
  std::optional<std::string> format;
  std::optional<std::int64_t> fps;
};

// "/workspaces/{ws}/content/{c}/clip" with start_time, end_time, format and
// fps in that order; seconds in their shortest plain decimal form.
std::string media_clip_path(const types::Uuid& workspace, const types::Uuid& content_id,
                            const MediaClipQuery& query);

// GET /workspaces/{ws}/content/{c}
Result<types::JsonValue, types::ClientError> get_media_content(
    const McpClient& client, const std::optional<types::Uuid>& workspace,
    const types::Uuid& content_id);
// GET /workspaces/{ws}/content/{c}/clip?...
Result<types::JsonValue, types::ClientError> get_media_clip(
    const McpClient& client, const std::optional<types::Uuid>& workspace,
    const types::Uuid& content_id, const MediaClipQuery& query);
// GET /workspaces/{ws}/content/{c}/download-url
Result<types::JsonValue, types::ClientError> get_media_download_url(
    const McpClient& client, const std::optional<types::Uuid>& workspace,
    const types::Uuid& content_id);
// DELETE /workspaces/{ws}/content/{c}
Result<types::JsonValue, types::ClientError> delete_media_content(
    const McpClient& client, const std::optional<types::Uuid>& workspace,
    const types::Uuid& content_id);

Result<types::JsonValue, types::ClientError> list_workspace_content(const McpClient& client,
                                                                    const WorkspaceContentQuery& query);

Result<types::JsonValue, types::ClientError> search_workspace_content(const McpClient& client,
                                                                      const std::string& search_text,
                                                                      const WorkspaceContentQuery& query);

// The upload of a local asset is three steps: the init call names a
// pre-signed address the bytes go to (outside the API), then the
// completion call tells the service they are there. An asset the service
// fetches itself takes the one external call.
struct MediaUploadInit {
  std::string filename;
  std::uint64_t size_bytes = 0;
  std::string content_type;  // lower case
  std::vector<std::string> tags;
  std::optional<types::Uuid> project_id;  // null when absent
};
// Sent by name, every member present.
const types::json::Record& describe(const MediaUploadInit*);

struct ExternalMediaAsset {
  std::string external_url;
  std::string filename;
  std::optional<std::string> content_type;  // null when absent
  std::vector<std::string> tags;
  std::optional<types::Uuid> project_id;
};
// Sent by name, every member present.
const types::json::Record& describe(const ExternalMediaAsset*);

// POST /workspaces/{ws}/content/uploads/init
Result<types::JsonValue, types::ClientError> init_media_upload(const McpClient& client,
                                                               const types::Uuid& workspace,
                                                               const MediaUploadInit& init);
// POST /workspaces/{ws}/content/{c}/complete-upload with {}; `content_segment`
// is the init reply's id already made one path segment (encode_path_segment).
Result<types::JsonValue, types::ClientError> complete_media_upload(const McpClient& client,
                                                                   const types::Uuid& workspace,
                                                                   std::string_view content_segment);
// POST /workspaces/{ws}/content/external
Result<types::JsonValue, types::ClientError> index_external_media(const McpClient& client,
                                                                  const types::Uuid& workspace,
                                                                  const ExternalMediaAsset& asset);

}  // namespace qx::client
