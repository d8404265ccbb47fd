/*
 * Turns capsule ids, share tokens and links into request paths, and sends the capsule calls that
 * use them. The parse functions pull an id out of loose text, `capsule_locator` picks the capsule
 * or the share route from it, and the listing paths fall back on the configured default project
 * and workspace. Text documents and streams then go through `request_text` in a single attempt,
 * while JSON records go through the client's own calls and the shared decoding. A path that cannot
 * be built is a Validation error, returned before any request is made.
 */
#include "mcp-client/calls/capsule.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/decode.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace json = types::json;
using types::ClientError;
using types::Uuid;

// ---- locators and paths ----

namespace {

constexpr std::string_view kCapsulePrefix = "cap_";
constexpr std::string_view kShareTokenPrefixes[] = {"zelth_", "capsule_"};
constexpr std::string_view kCapsulesPath = "/api/v1/capsules/";
// Tried in this order whatever their places in the text.
constexpr std::string_view kShareMarkers[] = {"/api/v1/zelth/shares/", "/api/v1/capsules/shares/",
                                              "/c/"};

// The text after the first `marker` up to the next "/", "?" or "#".
std::optional<std::string_view> segment_after(std::string_view text, std::string_view marker) {
  // "/c/abc?x=1" with the marker "/c/" gives "abc". A marker at the very end of the text, or one
  // followed directly by a delimiter, gives an empty segment rather than none, so callers have to
  // check for it. The view points into `text`.
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  return rest.substr(0, rest.find_first_of("/?#"));
}

// "abc.txt.md" gives "abc", "abc.md.txt" gives "abc.md".
std::string_view without_document_suffix(std::string_view id) {
  while (id.ends_with(".md")) id.remove_suffix(3);
  while (id.ends_with(".txt")) id.remove_suffix(4);
  // An id that is nothing but a suffix, such as ".md", comes back empty.
  return id;
}

// The id is percent-encoded so that it stays one path segment: "a/b" cannot add a second one.
// `suffix` is appended as it stands, so it must start with its own "/" and have any variable part
// encoded already.
std::string capsule_path(std::string_view id, std::string_view suffix) {
  std::string path = "/capsules/";
  percent_encode_component(path, id);
  path.append(suffix);
  return path;
}

std::string share_path(std::string_view id, std::string_view suffix) {
  std::string path = "/capsules/shares/";
  percent_encode_component(path, id);
  path.append(suffix);
  return path;
}

ClientError validation(std::string_view text) { return ClientError::Validation{std::string(text)}; }

// Absent, empty and white space alone all count as blank.
bool non_blank(const std::optional<std::string>& text) {
  return text && !types::trim_white_space(*text).empty();
}

}  // namespace

// Accepts a bare id or a link that holds one. A bare text beginning with "cap_" is returned whole,
// without looking for delimiters; in a link the id ends at the next one.
std::optional<std::string> parse_capsule_id_ref(std::string_view text) {
  const std::string_view trimmed = types::trim_white_space(text);
  if (trimmed.starts_with(kCapsulePrefix)) return std::string(trimmed);
  const auto id = segment_after(trimmed, kCapsulesPath);
  // The prefix test keeps share links out: for "/api/v1/capsules/shares/x" the segment is
  // "shares", which is refused here and left to `parse_share_reference`.
  if (id && id->starts_with(kCapsulePrefix)) return std::string(*id);
  return std::nullopt;
}

// A bare token is recognised by its prefix, a link by one of the markers. Both lose their document
// suffix, so "/c/abc.md?x=1" gives "abc".
std::optional<std::string> parse_share_reference(std::string_view text) {
  const std::string_view trimmed = types::trim_white_space(text);
  for (std::string_view prefix : kShareTokenPrefixes) {
    // A token keeps '/', '?' and '#'; the prefix itself is never stripped.
    if (trimmed.starts_with(prefix)) return std::string(without_document_suffix(trimmed));
  }
  for (std::string_view marker : kShareMarkers) {
    const auto segment = segment_after(trimmed, marker);
    if (!segment) continue;
    const std::string_view id = without_document_suffix(*segment);
    // An empty id does not end the search; a later marker may still yield one.
    if (!id.empty()) return std::string(id);
  }
  return std::nullopt;
}

// The first member present decides, in the order `capsule_id`, `share_token`, `url`; the later
// ones are then not looked at, even if the first is in no known form. An id or token in no known
// form is trimmed and sent for the server to judge, whereas such a `url` is an error.
Result<std::string, ClientError> capsule_locator(const CapsuleLocator& locator,
                                                 std::string_view suffix) {
  if (locator.capsule_id) {
    if (auto id = parse_capsule_id_ref(*locator.capsule_id)) return capsule_path(*id, suffix);
    return capsule_path(types::trim_white_space(*locator.capsule_id), suffix);
  }
  if (locator.share_token) {
    const std::string_view token = types::trim_white_space(*locator.share_token);
    // A capsule id given as the share token is sent to the capsule route. The order of these two
    // tests does not affect bare tokens, since "capsule_" does not begin with "cap_".
    if (auto id = parse_capsule_id_ref(token)) return capsule_path(*id, suffix);
    if (auto id = parse_share_reference(token)) return share_path(*id, suffix);
    return share_path(token, suffix);
  }
  if (locator.url) {
    // For a URL the share forms come first, so "/c/cap_1" is read as a share although its id has
    // the capsule prefix.
    if (auto id = parse_share_reference(*locator.url)) return share_path(*id, suffix);
    if (auto id = parse_capsule_id_ref(*locator.url)) return capsule_path(*id, suffix);
    return qx::err(validation("Unsupported Sablecrate locator URL"));
  }
  return qx::err(validation("capsule_id, share_token, or url is required"));
}

namespace {

// The scope of a capsule listing: an explicit project, the default project,
// an explicit workspace, the default workspace.
std::optional<std::string> capsule_scope_base(const std::optional<Uuid>& project_id,
                                              const std::optional<Uuid>& workspace_id,
                                              const types::ClientConfig& config) {
  // A configured default project wins over a workspace passed by the caller: with
  // `default_project_id` set and only `workspace_id` given, the base is still
  // "/projects/{default}". The workspaces count only when neither project is there.
  std::optional<Uuid> project = project_id;
  if (!project) project = Uuid::parse_optional(config.default_project_id);
  if (project) return "/projects/" + project->to_string();
  std::optional<Uuid> workspace = workspace_id;
  if (!workspace) workspace = Uuid::parse_optional(config.default_workspace_id);
  if (workspace) return "/workspaces/" + workspace->to_string();
  return std::nullopt;
}

}  // namespace

Result<std::string, ClientError> capsule_share_list_path(
    const std::optional<std::string>& capsule_id, const std::optional<Uuid>& project_id,
    const std::optional<Uuid>& workspace_id, const types::ClientConfig& config) {
  // A blank id is treated as absent and falls through to the scope, unlike in
  // `capsule_audit_path`. One that is not blank is encoded as given, without trimming or link
  // parsing.
  if (non_blank(capsule_id)) return capsule_path(*capsule_id, "/shares");
  if (auto base = capsule_scope_base(project_id, workspace_id, config)) {
    return *base + "/capsules/shares";
  }
  return qx::err(
      validation("capsule_id, project_id, or workspace_id is required for listing capsule shares"));
}

Result<std::string, ClientError> capsule_share_list_path_for(
    const McpClient& client, const std::optional<std::string>& capsule_id,
    const std::optional<Uuid>& project_id, const std::optional<Uuid>& workspace_id) {
  return capsule_share_list_path(capsule_id, project_id, workspace_id, client.config());
}

Result<std::string, ClientError> capsule_audit_path(const CapsuleAuditQuery& query,
                                                    const types::ClientConfig& config) {
  std::string path;
  // A capsule id given is used as given, blank or not: only its absence
  // falls back to the scope.
  if (query.capsule_id) {
    path = capsule_path(*query.capsule_id, "/audit");
  } else if (auto base = capsule_scope_base(query.project_id, query.workspace_id, config)) {
    path = *base + "/capsules/audit";
  } else {
    return qx::err(
        validation("capsule_id, project_id, or workspace_id is required for capsule audit"));
  }
  std::vector<std::string> params;
  push_encoded_param(params, "event_kind", query.event_kind);
  push_encoded_param(params, "access_scope", query.access_scope);
  // Limit and offset are sent whenever they are present, zero included, and without clamping.
  // Digits need no encoding, so they skip the helper used for the text filters above.
  if (query.limit) params.push_back("limit=" + std::to_string(*query.limit));
  if (query.offset) params.push_back("offset=" + std::to_string(*query.offset));
  return path_with_query(path, params);
}

Result<std::string, ClientError> capsule_list_path(const std::optional<std::int64_t>& limit,
                                                   const std::optional<Uuid>& workspace_id,
                                                   const std::optional<Uuid>& project_id,
                                                   const types::ClientConfig& config) {
  // Absent gives 50, 0 gives 1 and 500 gives 200, so the path has a limit from 1 to 200 in every
  // case.
  const std::int64_t wanted = limit ? std::clamp<std::int64_t>(*limit, 1, 200) : 50;
  if (auto base = capsule_scope_base(project_id, workspace_id, config)) {
    return *base + "/capsules?limit=" + std::to_string(wanted);
  }
  return qx::err(validation(
      "workspace_id or project_id is required for listing capsules (set init defaults or pass "
      "explicit ids)"));
}

// ---- single-attempt text requests ----

namespace {

struct CapsuleStreamBody {
  std::optional<std::string> cursor_chunk_id;
};

// Stands in the same unnamed namespace as the struct, so that the JSON templates find it through
// the argument's type.
const json::Record& describe(const CapsuleStreamBody*) {
  static constexpr json::Field fields[] = {
      json::field<&CapsuleStreamBody::cursor_chunk_id>("cursor_chunk_id"),
  };
  static constexpr json::Record record{"CapsuleStreamBody", fields};
  return record;
}

}  // namespace

// One attempt for a reply that is text rather than a record: no retry and no session refresh.
// Without `accept` no such header is added here, and without `time_limit` the request gets 30
// seconds. An error from the client is passed on unchanged.
Result<std::string, ClientError> request_text(const McpClient& client, std::string_view method,
                                              std::string_view path, const OutgoingBody* body,
                                              std::optional<std::string_view> accept,
                                              std::optional<std::chrono::milliseconds> time_limit) {
  RequestOptions options;
  if (accept) options.extra_headers = HttpHeaders{{"Accept", std::string(*accept)}};
  options.max_retries = 0;
  options.allow_refresh = false;
  options.timeout = time_limit.value_or(std::chrono::seconds{30});
  auto response = client.send(method, path, body, options);
  if (!response) return qx::err(std::move(response).error());
  // The body is taken as text whatever its bytes are, so malformed UTF-8 does not turn a
  // successful reply into an error.
  return types::utf8_lossy(response->body);
}

Result<std::string, ClientError> client_get_text(const McpClient& client, std::string_view path,
                                                 std::string_view accept) {
  return request_text(client, "GET", path, nullptr, accept);
}

// Counts lines and chunk records by plain search, without parsing the JSON. The match is literal,
// so a record written with a space after the colon counts as a line but not as a chunk.
std::string summarize_capsule_stream(std::string_view text) {
  constexpr std::string_view kind_chunk = R"("kind":"chunk")";
  std::size_t lines = 0;
  std::size_t chunks = 0;
  std::size_t start = 0;
  // A final newline opens no further line, but blank lines in between count: "a\n\nb\n" has three.
  // When the last line has no newline, `end` is the text's size and the step past it ends the
  // loop.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++lines;
    if (text.substr(start, end - start).find(kind_chunk) != std::string_view::npos) ++chunks;
    start = end + 1;
  }
  return "Fetched Sablecrate stream with " + std::to_string(lines) + " line(s) and " +
         std::to_string(chunks) + " chunk record(s).";
}

// ---- operations ----

Result<SablecrateResponse, ClientError> open_capsule(const McpClient& client,
                                                     const CapsuleLocator& locator,
                                                     const std::optional<std::string>& format,
                                                     std::optional<bool> hydrate) {
  // Refused before the locator is examined, so a wrong format is reported even when the locator is
  // unusable too.
  if (format && *format != "summary") {
    return qx::err(
        validation("open_capsule only supports JSON/summary responses; use capsule_context_doc for "
                   "markdown/text or capsule_stream for ndjson"));
  }
  auto path = capsule_locator(locator, "");
  if (!path) return qx::err(std::move(path).error());
  std::vector<std::string> params;
  // The constant is enough: after the check above, a format that is present can only be "summary".
  if (format) params.emplace_back("format=summary");
  // Absent and false are the same here: neither puts the parameter in the query.
  if (hydrate.value_or(false)) params.emplace_back("hydrate=true");
  return client_get_capsule(client, path_with_query(*path, params));
}

Result<std::string, ClientError> capsule_context_doc(const McpClient& client,
                                                     const CapsuleLocator& locator,
                                                     const std::optional<std::string>& format) {
  // Three spellings ask for plain text. Any other value, or none, gets markdown; an unknown format
  // is not an error here. The flag sets both the Accept header and the document name, which have
  // to agree.
  const bool plain = format && (*format == "txt" || *format == "text" || *format == "plain");
  const std::string_view accept = plain ? "text/plain" : "text/markdown";
  std::string_view document = plain ? "context.txt" : "context.md";
  while (document.starts_with('/')) document.remove_prefix(1);
  auto path = capsule_locator(locator, "/" + std::string(document));
  if (!path) return qx::err(std::move(path).error());
  return client_get_text(client, *path, accept);
}

// Posts the cursor and returns the reply as one string once it has arrived, not line by line. As
// no limit is passed, the whole stream has to fit in the default 30 seconds of `request_text`.
Result<std::string, ClientError> capsule_stream(const McpClient& client,
                                                const CapsuleLocator& locator,
                                                const std::optional<std::string>& cursor_chunk_id) {
  auto path = capsule_locator(locator, "/stream");
  if (!path) return qx::err(std::move(path).error());
  const auto body =
      OutgoingBody::from_record(CapsuleStreamBody{cursor_chunk_id}, BodyText::by_name);
  return request_text(client, "POST", *path, &body, "application/x-ndjson");
}

Result<SablecrateResponse, ClientError> client_get_capsule(const McpClient& client,
                                                           std::string_view path) {
  return client.get<SablecrateResponse>(path);
}

Result<std::vector<SablecrateResponse>, ClientError> client_list_capsules(const McpClient& client,
                                                                          std::string_view path) {
  return client.get<std::vector<SablecrateResponse>>(path);
}

namespace {

// A JSON reply object that carries a chunk's own members beside `data`:
// that `data` is the chunk's, not an envelope around it.
std::optional<nlohmann::json> chunk_object_beside_data(const HttpResponse& response) {
  // Each early exit returns none and leaves the reply to the general decoding, which then also
  // words the error for a body that does not parse.
  if (response.status == 204) return std::nullopt;
  const auto type = find_header(response.headers, "content-type");
  // A substring test, so that "application/json; charset=utf-8" passes as well.
  if (!type || type->find("application/json") == std::string_view::npos) return std::nullopt;
  auto parsed = types::parse_json(response.body);
  if (!parsed || !parsed->is_object() || !parsed->contains("data")) return std::nullopt;
  // One known member beside `data` is enough. With `data` alone, or with only unknown names around
  // it, the object is not taken for a bare chunk.
  for (const auto& [name, value] : parsed->items()) {
    if (name != "data" && identify_member_of<SablecrateChunkResponse>(name)) {
      return std::move(parsed).value();
    }
  }
  return std::nullopt;
}

}  // namespace

// Needs the raw response, not the client's typed get, because the form of the body decides how it
// is decoded. The check only reads the response, so it is still whole when the general decoding
// takes it over.
Result<SablecrateChunkResponse, ClientError> client_get_capsule_chunk(const McpClient& client,
                                                                      std::string_view path) {
  auto response = client.send("GET", path);
  if (!response) return qx::err(std::move(response).error());
  if (auto whole = chunk_object_beside_data(*response)) {
    auto decoded = json::from_value<SablecrateChunkResponse>(std::move(*whole));
    if (!decoded) return qx::err(serialization_error(std::move(decoded).error()));
    return std::move(decoded).value();
  }
  return decode_json_response<SablecrateChunkResponse>(std::move(response).value());
}

Result<std::string, ClientError> capsule_chunk_path(const CapsuleLocator& locator,
                                                    std::string_view chunk_id) {
  std::string suffix = "/chunks/";
  // Encoded here because `capsule_locator` appends its suffix unchanged: the chunk id "a/b"
  // becomes "/chunks/a%2Fb".
  percent_encode_component(suffix, chunk_id);
  return capsule_locator(locator, suffix);
}

// `capsule_id` goes into the path without trimming or parsing, so pass the bare id and not a link.
Result<SablecrateShareResponse, ClientError> client_create_capsule_share(
    const McpClient& client, std::string_view capsule_id, const SablecrateShareRequest& request) {
  OutgoingBody body = OutgoingBody::with_text(write_capsule_share_request(request));
  // The body carries the request twice, as finished text and as a JSON value. Both come from the
  // same `request`, so a new member has to be added to both writers or the two will differ.
  body.value = sablecrate_share_request_to_value(request);
  return client.post<SablecrateShareResponse>(capsule_path(capsule_id, "/share"), body);
}

Result<std::vector<SablecrateShareResponse>, ClientError> client_list_capsule_shares(
    const McpClient& client, std::string_view path) {
  return client.get<std::vector<SablecrateShareResponse>>(path);
}

Result<std::vector<SablecrateAuditEventResponse>, ClientError> client_list_capsule_audit_events(
    const McpClient& client, std::string_view path) {
  return client.get<std::vector<SablecrateAuditEventResponse>>(path);
}

// Takes the share's own id, a UUID, not the share token that `capsule_locator` accepts.
Result<SablecrateShareResponse, ClientError> client_revoke_capsule_share(const McpClient& client,
                                                                         const Uuid& share_id) {
  return client.request<SablecrateShareResponse>("DELETE",
                                                 "/capsules/shares/" + share_id.to_string());
}

// Decodes a response the caller already holds, in place of sending a request. The response is
// handed over and should not be used afterwards; the same goes for the share version below.
Result<SablecrateResponse, ClientError> decode_capsule_response(HttpResponse&& response) {
  return decode_json_response<SablecrateResponse>(std::move(response));
}

Result<SablecrateShareResponse, ClientError> decode_capsule_share_response(
    HttpResponse&& response) {
  return decode_json_response<SablecrateShareResponse>(std::move(response));
}

}  // namespace qx::client
