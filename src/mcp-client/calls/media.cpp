/*
 * Reads clip times, builds the paths and bodies of the workspace content endpoints, and sends
 * them. Calls that take an optional workspace settle it through media_workspace and return its
 * error before anything is sent; the upload and external-asset calls take a workspace that is
 * already settled. Reads, clips, download links and deletes share one asset path, while uploads
 * and external assets start from the content collection. Replies and client errors are passed back
 * as they come, and nothing is cached here.
 */
#include "mcp-client/calls/media.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {
namespace {

// A whole decimal number: optional sign, digits with an optional fraction,
// an optional exponent; no spaces, infinities or NaNs.
std::optional<double> read_clip_number(std::string_view text) {
  // Only this copy loses its sign; text keeps it for the last line.
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  // Asking for a digit or a point after the sign refuses a second sign, as in "+-5", and the words
  // "inf" and "nan", which from_chars would accept.
  if (body.empty() || !(body.front() == '.' || (body.front() >= '0' && body.front() <= '9'))) {
    return std::nullopt;
  }
  // from_chars takes no "+", so the sign is applied here.
  double value = 0;
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // The number has to reach the end of the text, so "12abc" and "12 " fail, as does a value
  // outside the range of a double, such as "1e999".
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  // Reading the first character is valid here because an empty text was refused above.
  return text.front() == '-' ? -value : value;
}

// Shortest text that reads back to the same value, never in exponent form,
// so 94 stays "94" and 94.5 "94.5".
std::string media_clip_seconds_text(double seconds) {
  char buffer[400];  // the widest fixed form of a double fits
  // Without a precision argument to_chars picks the shortest digits that round-trip, and the fixed
  // format keeps a value such as 1e20 written out in digits.
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// The id paths for reading, clips, download links and deletion all start here, so a change moves
// the four together.
std::string media_asset_path(const types::Uuid& workspace, const types::Uuid& content_id) {
  return "/workspaces/" + workspace.to_string() + "/content/" + content_id.to_string();
}

}  // namespace

// Accepts plain seconds, seconds with an "s" suffix, and colon forms of two or three parts: "94",
// "94s" and "1:34" all give 94, and "1:01:34" gives 3694. Text that does not fit gives nullopt
// rather than zero, so a caller can tell a bad time from the start of the clip.
std::optional<double> parse_clip_time_seconds(std::string_view text) {
  std::string_view trimmed = types::trim_white_space(text);
  // The suffix belongs to plain seconds only: "1:30s" is read as one number, stops at the colon
  // and fails. A lone "s" leaves an empty text, which fails too.
  if (trimmed.ends_with('s')) {
    while (trimmed.ends_with('s')) trimmed.remove_suffix(1);
    return read_clip_number(trimmed);
  }
  if (trimmed.find(':') == std::string_view::npos) return read_clip_number(trimmed);
  std::vector<double> chunks;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = trimmed.find(':', start);
    // For the last part colon is npos, and the oversized count makes substr run to the end of the
    // text. An empty part, as in "1::2" or "1:", is not a number and refuses the whole time.
    const auto chunk = read_clip_number(trimmed.substr(start, colon - start));
    if (!chunk) return std::nullopt;
    chunks.push_back(*chunk);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Parts are weighted but not held below 60, so "1:75" gives 135, and a fraction is allowed, as
  // in "1:30.5" for 90.5. Four or more parts match neither form.
  if (chunks.size() == 3) return chunks[0] * 3600 + chunks[1] * 60 + chunks[2];
  if (chunks.size() == 2) return chunks[0] * 60 + chunks[1];
  return std::nullopt;
}

// Serves both listing and searching: the presence of search_text, not its content, selects the
// route, so an empty search text still goes to "/content/search". The workspace is settled first
// because no path exists without one.
Result<std::string, types::ClientError> workspace_content_path(const WorkspaceContentQuery& query,
                                                               const std::optional<std::string>& search_text,
                                                               const types::ClientConfig& config) {
  const auto workspace = media_workspace(query.workspace_id, config);
  if (!workspace) return qx::err(workspace.error());
  std::vector<std::string> params;
  push_encoded_param(params, "q", search_text);
  if (query.content_types) {
    std::string joined = "content_type=";
    bool first = true;
    for (const std::string& type : *query.content_types) {
      if (!first) joined += ',';
      first = false;
      // Types are encoded one at a time and the commas added between them stay literal, so the
      // list remains one parameter with visible separators. A present but empty list still sends
      // "content_type=" with no value.
      percent_encode_component(joined, type);
    }
    params.push_back(std::move(joined));
  }
  if (query.project_id) params.push_back("project_id=" + query.project_id->to_string());
  if (query.limit) params.push_back("limit=" + std::to_string(*query.limit));
  const std::string base = "/workspaces/" + workspace->to_string() + (search_text ? "/content/search" : "/content");
  return path_with_query(base, params);
}

// The given workspace wins, then the configured default. With neither, the Validation error lets
// callers stop before sending a request with no workspace in its path.
Result<types::Uuid, types::ClientError> media_workspace(const std::optional<types::Uuid>& workspace,
                                                        const types::ClientConfig& config) {
  if (workspace) return *workspace;
  if (auto fallback = types::Uuid::parse_optional(config.default_workspace_id)) return *fallback;
  return qx::err(types::ClientError::Validation{std::string(kMediaWorkspaceRequired)});
}

// Times are written by media_clip_seconds_text and unset values are left out, so a start of 94 and
// an end of 120.5 give "start_time=94&end_time=120.5". The order of the two times is not checked
// here.
std::string media_clip_path(const types::Uuid& workspace, const types::Uuid& content_id,
                            const MediaClipQuery& query) {
  std::vector<std::string> params;
  if (query.start_time) params.push_back("start_time=" + media_clip_seconds_text(*query.start_time));
  if (query.end_time) params.push_back("end_time=" + media_clip_seconds_text(*query.end_time));
  // The format is the agent's text: encoded, so it stays one value.
  push_encoded_param(params, "format", query.format);
  if (query.fps) params.push_back("fps=" + std::to_string(*query.fps));
  return path_with_query(media_asset_path(workspace, content_id) + "/clip", params);
}

// The three calls after this one follow the same pattern: settle the workspace, return its error
// if there is none, then send one request for the asset.
Result<types::JsonValue, types::ClientError> get_media_content(
    const McpClient& client, const std::optional<types::Uuid>& workspace,
    const types::Uuid& content_id) {
  auto ws = media_workspace(workspace, client.config());
  if (!ws) return qx::err(std::move(ws).error());
  return client.get<types::JsonValue>(media_asset_path(*ws, content_id));
}

Result<types::JsonValue, types::ClientError> get_media_clip(
    const McpClient& client, const std::optional<types::Uuid>& workspace,
    const types::Uuid& content_id, const MediaClipQuery& query) {
  auto ws = media_workspace(workspace, client.config());
  if (!ws) return qx::err(std::move(ws).error());
  return client.get<types::JsonValue>(media_clip_path(*ws, content_id, query));
}

Result<types::JsonValue, types::ClientError> get_media_download_url(
    const McpClient& client, const std::optional<types::Uuid>& workspace,
    const types::Uuid& content_id) {
  auto ws = media_workspace(workspace, client.config());
  if (!ws) return qx::err(std::move(ws).error());
  return client.get<types::JsonValue>(media_asset_path(*ws, content_id) + "/download-url");
}

Result<types::JsonValue, types::ClientError> delete_media_content(
    const McpClient& client, const std::optional<types::Uuid>& workspace,
    const types::Uuid& content_id) {
  auto ws = media_workspace(workspace, client.config());
  if (!ws) return qx::err(std::move(ws).error());
  // DELETE goes through the general request call with the method spelled out, on the same path
  // that get_media_content reads.
  return client.request<types::JsonValue>("DELETE", media_asset_path(*ws, content_id));
}

Result<types::JsonValue, types::ClientError> list_workspace_content(const McpClient& client,
                                                                    const WorkspaceContentQuery& query) {
  // Passing nullopt as the search text is what selects the plain listing route.
  auto path = workspace_content_path(query, std::nullopt, client.config());
  if (!path) return qx::err(std::move(path).error());
  return client.get<types::JsonValue>(*path);
}

Result<types::JsonValue, types::ClientError> search_workspace_content(const McpClient& client,
                                                                      const std::string& search_text,
                                                                      const WorkspaceContentQuery& query) {
  auto path = workspace_content_path(query, search_text, client.config());
  if (!path) return qx::err(std::move(path).error());
  return client.get<types::JsonValue>(*path);
}

namespace {

// The collection root without a content id; the upload calls and the external-asset call add their
// own endings.
std::string media_upload_base(const types::Uuid& workspace) {
  return "/workspaces/" + workspace.to_string() + "/content";
}

}  // namespace

const types::json::Record& describe(const MediaUploadInit*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&MediaUploadInit::filename>("filename"),
      json::field<&MediaUploadInit::size_bytes>("size_bytes"),
      json::field<&MediaUploadInit::content_type>("content_type"),
      json::field<&MediaUploadInit::tags>("tags"),
      json::field<&MediaUploadInit::project_id>("project_id"),
  };
  // Unset optional members are written as null instead of being left out, so the set of names
  // stays the same for each upload.
  static constexpr json::Record record{
      .name = "MediaUploadInit", .fields = fields, .absent_written_as_null = true};
  return record;
}

const types::json::Record& describe(const ExternalMediaAsset*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&ExternalMediaAsset::external_url>("external_url"),
      json::field<&ExternalMediaAsset::filename>("filename"),
      json::field<&ExternalMediaAsset::content_type>("content_type"),
      json::field<&ExternalMediaAsset::tags>("tags"),
      json::field<&ExternalMediaAsset::project_id>("project_id"),
  };
  static constexpr json::Record record{
      .name = "ExternalMediaAsset", .fields = fields, .absent_written_as_null = true};
  return record;
}

// The workspace is a plain Uuid, so the default is not consulted here; a caller with an optional
// one settles it through media_workspace first.
Result<types::JsonValue, types::ClientError> init_media_upload(const McpClient& client,
                                                               const types::Uuid& workspace,
                                                               const MediaUploadInit& init) {
  const OutgoingBody body = OutgoingBody::from_record(init, BodyText::by_name);
  return client.post<types::JsonValue>(media_upload_base(workspace) + "/uploads/init", body);
}

// The segment is placed in the path as it is, so the caller has to pass text already encoded as
// one path segment. The request has nothing to tell beyond its path and sends an empty JSON
// object.
Result<types::JsonValue, types::ClientError> complete_media_upload(const McpClient& client,
                                                                   const types::Uuid& workspace,
                                                                   std::string_view content_segment) {
  const OutgoingBody body = OutgoingBody::empty_object();
  return client.post<types::JsonValue>(
      media_upload_base(workspace) + "/" + std::string(content_segment) + "/complete-upload", body);
}

// The asset's address travels inside the JSON body and not in the path, so it needs no percent
// encoding.
Result<types::JsonValue, types::ClientError> index_external_media(const McpClient& client,
                                                                  const types::Uuid& workspace,
                                                                  const ExternalMediaAsset& asset) {
  const OutgoingBody body = OutgoingBody::from_record(asset, BodyText::by_name);
  return client.post<types::JsonValue>(media_upload_base(workspace) + "/external", body);
}

}  // namespace qx::client
