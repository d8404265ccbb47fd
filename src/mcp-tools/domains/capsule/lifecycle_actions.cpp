// create, open, get, list and delete: capsules as whole records.
#include <cstdint>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mcp-client/calls/capsule.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-tools/domains/capsule/call.hpp"
#include "mcp-tools/domains/capsule/checks.hpp"
#include "mcp-tools/domains/capsule/share_actions.hpp"
#include "mcp-tools/domains/capsule/text_capsule.hpp"
#include "mcp-tools/domains/capsule/text_share.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

namespace j = types::json;
using client::SablecrateResponse;
using client::SablecrateShareResponse;

// What POST /capsules receives, in the order the service documents it;
// absent members are left out.
struct CapsuleCreateBody {
  // The one member that is not optional, so it is always sent; lifecycle_create_body picks a value
  // when the agent gave none.
  std::string scope;
  // The ids are held parsed, so malformed text from the agent ends the call before a body exists.
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> session_id;
  std::optional<types::Uuid> transcript_id;
  // Sent as the agent wrote it, also when the local index registry knows the folder.
  std::optional<std::string> folder_path;
  std::optional<std::string> project_name;
  std::optional<std::vector<types::JsonValue>> pin_items;
  std::optional<std::string> notes;
  std::optional<std::vector<types::JsonValue>> external_refs;
  std::optional<std::string> name;
  std::optional<std::string> purpose;
  std::optional<std::string> mode;
  std::optional<std::vector<std::string>> sections;
  std::optional<std::string> audience;
  std::optional<bool> include_personal;
  std::optional<std::string> include_code;
  std::optional<std::string> redaction_level;
  std::optional<std::string> permissions;
  std::optional<std::uint32_t> max_inline_tokens;
  std::optional<bool> refresh_if_stale;
};

const j::Record& describe(const CapsuleCreateBody*) {
  using B = CapsuleCreateBody;
  // No length check guards this table: a member added to the struct but not here compiles and is
  // silently never sent. A new member needs the struct, this table and lifecycle_create_body.
  static constexpr j::Field fields[] = {
      j::field<&B::scope>("scope"),
      j::field<&B::workspace_id>("workspace_id"),
      j::field<&B::project_id>("project_id"),
      j::field<&B::session_id>("session_id"),
      j::field<&B::transcript_id>("transcript_id"),
      j::field<&B::folder_path>("folder_path"),
      j::field<&B::project_name>("project_name"),
      j::field<&B::pin_items>("pin_items"),
      j::field<&B::notes>("notes"),
      j::field<&B::external_refs>("external_refs"),
      j::field<&B::name>("name"),
      j::field<&B::purpose>("purpose"),
      j::field<&B::mode>("mode"),
      j::field<&B::sections>("sections"),
      j::field<&B::audience>("audience"),
      j::field<&B::include_personal>("include_personal"),
      j::field<&B::include_code>("include_code"),
      j::field<&B::redaction_level>("redaction_level"),
      j::field<&B::permissions>("permissions"),
      j::field<&B::max_inline_tokens>("max_inline_tokens"),
      j::field<&B::refresh_if_stale>("refresh_if_stale"),
  };
  static constexpr j::Record record{"CapsuleCreateBody", fields};
  return record;
}

// How long the open action is prepared to wait on the warm cache before
// asking the service; the cache's own limit is shorter still.
constexpr std::uint64_t kCapsuleOpenBaselineMs = 500;

// For replies that are a document in themselves: one text item, with no JSON value beside it.
ToolOutcome lifecycle_text_only(std::string text) {
  types::ToolResult result;
  result.content.push_back(types::ContentItem::text(std::move(text)));
  return result;
}

// Shared by get and both forms of open, so a capsule reads the same whichever way it was reached.
std::string lifecycle_capsule_text(const SablecrateResponse& capsule) {
  return render_capsule_opened(capsule) + "\n\n" + render_capsule_detail(capsule);
}

ToolOutcome lifecycle_capsule_reply(const SablecrateResponse& capsule) {
  return tool_result_from_text_and_json(lifecycle_capsule_text(capsule),
                                        client::sablecrate_response_to_value(capsule));
}

// Carries over all three ways to name a capsule without choosing between them; run_capsule_open
// has the result checked before it is used.
client::CapsuleLocator lifecycle_locator(const CapsuleInput& input) {
  return client::CapsuleLocator{input.capsule_id, input.share_token, input.url};
}

// The record route's warm cache: only for a plain capsule id in a known
// workspace, without hydration.
std::optional<types::Uuid> lifecycle_open_cache_workspace(const CapsuleInput& input) {
  // Comparing the optional with true makes an absent hydrate count as false. A token or URL rules
  // the cache out even when an id is given too, because the key is built from the id alone.
  if (input.hydrate == true || !input.capsule_id || input.share_token || input.url) {
    return std::nullopt;
  }
  // Looks at the call's own workspace_id and not at the configured default, so a call that leaves
  // it out goes straight to the service.
  return types::Uuid::parse_optional(input.workspace_id);
}

// Opens the record directly, or through the warm cache when lifecycle_open_cache_workspace names a
// workspace. The cache works with JSON and the caller wants the typed record, so `fetched` keeps
// the typed form whenever the service was asked during this call.
Result<SablecrateResponse, types::ClientError> lifecycle_open_record(const CapsuleCall& call) {
  const CapsuleInput& in = call.input;
  const client::CapsuleLocator locator = lifecycle_locator(in);
  // Captures locals by reference, so it must not outlive this function. It is the one place that
  // asks the service, used without the cache, as the cache's source and as the last resort.
  const auto fetch = [&] { return client::open_capsule(call.client, locator, in.format, in.hydrate); };
  const auto workspace = lifecycle_open_cache_workspace(in);
  if (!workspace) return fetch();

  std::optional<std::string> user_scope = user_scope_key_or_default();
  // The user scope is part of the key, which keeps entries of different user scopes apart. The key
  // has to be built here, before user_scope is moved into read_through.
  std::string key = capsule_warm_cache_key(*workspace, user_scope, *in.capsule_id);
  std::optional<SablecrateResponse> fetched;
  const WarmCachePrimary primary = [&]() -> Result<nlohmann::json, types::ClientError> {
    auto opened = fetch();
    if (!opened) return err(std::move(opened).error());
    // Kept outside the lambda so that a fresh answer is returned as it was decoded, without a
    // second trip through JSON.
    fetched = std::move(opened).value();
    return client::sablecrate_response_to_value(*fetched);
  };
  auto value = read_through(WarmCacheKind::CapsuleOpen, std::move(key), std::move(user_scope),
                            workspace, std::nullopt, kCapsuleOpenBaselineMs, call.product,
                            primary);
  if (!value) return err(std::move(value).error());
  // Set when the lambda above ran and succeeded; otherwise the value did not come from this call's
  // own fetch and must be decoded first.
  if (fetched) return std::move(*fetched);
  // A cached value that no longer reads as a capsule is fetched afresh and
  // not written back over.
  auto cached = client::sablecrate_response_from_value(std::move(value).value());
  if (cached) return std::move(cached).value();
  return fetch();
}

// ---- create ----

struct CapsuleLocalScope {
  // The local account of how the scope was found, with the name of the input that settled it. It
  // is shown when the service's reply has no resolved_scope of its own.
  std::string source;
  // Stays 0 for the sources "project_name" and "workspace", where nothing was matched on this
  // side.
  float confidence = 0.0F;
  std::optional<std::string> detail;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

// The folder's entry in the local index registry, found: its project id,
// when it names one. A remote caller's folder is looked up nowhere: it goes
// to the service as the name it gave.
std::optional<std::optional<types::Uuid>> lifecycle_folder_project(
    const std::optional<std::string>& folder_path) {
  const std::optional<std::string> folder = folder_on_this_disk(folder_path);
  if (!folder) return std::nullopt;
  auto entry = client::read_indexed_project_entry(std::filesystem::path(*folder));
  if (!entry) return std::nullopt;
  const std::string* id = types::json_string_member(*entry->value, "project_id");
  // The two levels of optional differ in meaning. No outer value means the folder has no entry; an
  // outer value holding none means the entry exists but names no usable project id. The caller
  // reports "folder_path" as the source in the second case as well.
  return id != nullptr ? types::Uuid::parse_optional(*id) : std::nullopt;
}

CapsuleLocalScope lifecycle_local_scope(const CapsuleInput& in, bool session_scope,
                                        const std::optional<types::Uuid>& transcript,
                                        const std::optional<types::Uuid>& workspace,
                                        const std::optional<types::Uuid>& project) {
  CapsuleLocalScope out;
  out.workspace_id = workspace;
  out.project_id = project;
  // The first match wins, from the most exact input to the vaguest. With scope "session" and both
  // ids given, the transcript is reported at confidence 1.0 and the session id is passed over, in
  // line with the precedence the input schema promises.
  if (session_scope && transcript) {
    out.source = "transcript_id";
    out.confidence = 1.0F;
    out.detail = transcript->to_string();
  } else if (session_scope) {
    out.source = "session_id";
    out.confidence = 0.9F;
    out.detail = in.session_id;
  } else if (project) {
    // `project` is the known project, so the configured default lands here just as an id from the
    // call does. The folder and the project name are then not looked at.
    out.source = "explicit";
    out.confidence = 1.0F;
  } else if (auto entry = lifecycle_folder_project(in.folder_path)) {
    out.source = "folder_path";
    out.confidence = 0.95F;
    out.detail = in.folder_path;
    // May assign none, when the registry entry carries no readable project id.
    out.project_id = *entry;
  } else if (in.project_name) {
    out.source = "project_name";
    out.detail = in.project_name;
  } else {
    out.source = "workspace";
  }
  return out;
}

// Blank text becomes none, so the member is left out instead of being sent empty. " Team " becomes
// "team"; letters outside ASCII keep their case.
std::optional<std::string> lifecycle_trimmed_lowercase(const std::optional<std::string>& text) {
  const auto given = non_blank_string(text);
  if (!given) return std::nullopt;
  return ascii_lowercase_copy(std::string(types::trim_white_space(*given)));
}

CapsuleCreateBody lifecycle_create_body(const CapsuleInput& in, bool session_scope,
                                        const std::optional<types::Uuid>& transcript,
                                        const std::optional<types::Uuid>& workspace,
                                        const std::optional<types::Uuid>& project) {
  CapsuleCreateBody body;
  // A scope from the agent is passed on unchanged. Without one, a known project gives "project",
  // even when a workspace is known too.
  body.scope = in.scope ? *in.scope : (project ? "project" : "workspace");
  body.workspace_id = workspace;
  body.project_id = project;
  body.session_id = in.session_id;
  body.transcript_id = transcript;
  body.folder_path = in.folder_path;
  body.project_name = in.project_name;
  // An empty list is treated like an absent one, so the request never carries an empty pin_items
  // or external_refs.
  if (in.pin_items && !in.pin_items->empty()) body.pin_items = in.pin_items;
  body.notes = non_blank_string(in.notes);
  if (in.external_refs && !in.external_refs->empty()) body.external_refs = in.external_refs;
  body.name = in.name;
  body.purpose = in.purpose;
  body.mode = in.mode;
  body.sections = in.sections;
  body.audience = lifecycle_trimmed_lowercase(in.audience);
  body.include_personal = in.include_personal;
  body.include_code = in.include_code;
  body.redaction_level = in.redaction_level;
  body.permissions = in.permissions;
  body.max_inline_tokens = in.max_inline_tokens;
  body.refresh_if_stale = in.refresh_if_stale;
  if (session_scope) {
    // A session capsule is a handoff: a frozen copy with the transcript
    // behind lazy chunks unless the agent asks otherwise.
    if (!body.purpose) body.purpose = "handoff";
    if (!body.mode) body.mode = "snapshot";
    // Tests whether a value is present, not whether it is true: an explicit false from the agent
    // is kept, and only an absent value becomes true.
    if (!body.include_personal) body.include_personal = true;
    if (!body.include_code) body.include_code = "lazy";
    if (!body.redaction_level) body.redaction_level = "standard";
  }
  return body;
}

constexpr std::string_view kLifecycleShareNotCreated = "Session share links were not created because ";

// The automatic share of a session capsule: the share, or why there is none.
std::variant<SablecrateShareResponse, std::string> lifecycle_auto_share(
    const CapsuleCall& call, const SablecrateResponse& capsule, const std::string& audience) {
  // By now the capsule exists on the service, so a failure in this function comes back as a
  // sentence for the reply. Returning an error would hide the new capsule from the agent.
  if (auto checked = check_token_share_audience(audience); !checked) {
    return std::string(kLifecycleShareNotCreated) + "auto-share audience was invalid: " +
           types::to_string(checked.error());
  }
  if (types::trim_white_space(capsule.capsule_id).empty()) {
    return std::string(kLifecycleShareNotCreated) +
           "the capsule response did not include a capsule_id.";
  }
  const CapsuleInput& in = call.input;
  client::SablecrateShareRequest request = share_request_from_input(in);
  // A share without a name of its own takes the capsule's, so the two can be matched in a listing.
  if (!request.name) request.name = capsule.name;
  // Replaces whatever audience the input gave with the one that was chosen and checked. It comes
  // before the defaults, which are then applied to the final audience.
  request.audience = audience;
  request = apply_share_defaults(std::move(request), call.now());
  // The lambda brings the check of the id and the request to one Result, so both kinds of failure
  // take the single "auto-share failed" path below.
  auto shared = [&]() -> Result<SablecrateShareResponse, types::ClientError> {
    // The id came from the service; it still names exactly one segment.
    if (auto segment = capsule_path_segment(capsule.capsule_id, "capsule_id"); !segment) {
      return err(std::move(segment).error());
    }
    return client::client_create_capsule_share(call.client, capsule.capsule_id, request);
  }();
  if (!shared) {
    return std::string(kLifecycleShareNotCreated) + "auto-share failed: " +
           types::to_string(shared.error());
  }
  return std::move(shared).value();
}

}  // namespace

// One action with four kinds of answer: a document for text formats, a stream for "ndjson", the
// record by default, and the record with its stream when hydrate is true. A text or "ndjson"
// format is settled first, so hydrate has no effect on those two.
ToolOutcome run_capsule_open(const CapsuleCall& call) {
  const CapsuleInput& in = call.input;
  const client::CapsuleLocator locator = lifecycle_locator(in);
  // Runs before the formats are told apart, so a bad locator gives the same error for each of them
  // and no request is sent.
  if (auto checked = check_capsule_locator(locator); !checked) return err(std::move(checked).error());

  if (is_text_format(in.format)) {
    auto document = client::capsule_context_doc(call.client, locator, in.format);
    if (!document) return err(std::move(document).error());
    return lifecycle_text_only(std::move(document).value());
  }
  if (in.format == "ndjson") {
    auto stream = client::capsule_stream(call.client, locator, in.cursor_chunk_id);
    if (!stream) return err(std::move(stream).error());
    // The summary is made while the stream is still whole; the next statement moves the stream
    // into the JSON value.
    std::string text = client::summarize_capsule_stream(*stream);
    return tool_result_from_text_and_json(std::move(text),
                                          nlohmann::json{{"ndjson", std::move(stream).value()}});
  }
  // Checked before the warm cache so that a hit and a miss answer alike.
  if (in.format && *in.format != "summary") {
    return err(capsule_validation(
        "open_capsule only supports JSON/summary responses; use capsule_context_doc for "
        "markdown/text or capsule_stream for ndjson"));
  }
  auto capsule = lifecycle_open_record(call);
  if (!capsule) return err(std::move(capsule).error());
  // An absent hydrate and an explicit false both end here with the plain record.
  if (in.hydrate != true) return lifecycle_capsule_reply(*capsule);

  // A second request after the record was read. If it fails the whole call fails, and the record
  // already in hand is not returned.
  auto stream = client::capsule_stream(call.client, locator, in.cursor_chunk_id);
  if (!stream) return err(std::move(stream).error());
  std::string text = lifecycle_capsule_text(*capsule) + "\nHydrated stream attached.";
  nlohmann::json value{{"capsule", client::sablecrate_response_to_value(*capsule)},
                       {"ndjson", std::move(stream).value()}};
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

// Reads the record by id without the warm cache that open may use, so the reply comes from a
// request made for this call.
ToolOutcome run_capsule_get(const CapsuleCall& call) {
  auto id = require_capsule_id(call.input.capsule_id);
  if (!id) return err(std::move(id).error());
  // The id becomes part of the request path, so it must form exactly one segment; text that does
  // not is refused before a request is made.
  auto segment = capsule_path_segment(*id, "capsule_id");
  if (!segment) return err(std::move(segment).error());
  auto capsule = client::client_get_capsule(call.client, "/capsules/" + *segment);
  if (!capsule) return err(std::move(capsule).error());
  return lifecycle_capsule_reply(*capsule);
}

ToolOutcome run_capsule_delete(const CapsuleCall& call) {
  auto id = require_capsule_id(call.input.capsule_id);
  if (!id) return err(std::move(id).error());
  auto segment = capsule_path_segment(*id, "capsule_id");
  if (!segment) return err(std::move(segment).error());
  auto reply = call.client.request<types::JsonValue>("DELETE", "/capsules/" + *segment);
  if (!reply) return err(std::move(reply).error());
  // The text quotes the id as the agent knows it, not the form prepared for the path. The
  // service's own reply goes along as the JSON value.
  return tool_result_from_text_and_json("Sablecrate " + *id + " deleted.", reply->take());
}

ToolOutcome run_capsule_list(const CapsuleCall& call) {
  // An absent id is fine and leaves the filter open, while a malformed one ends the call instead
  // of widening the list.
  auto workspace = parse_optional_uuid_field(call.input.workspace_id, "workspace_id");
  if (!workspace) return err(std::move(workspace).error());
  auto project = parse_optional_uuid_field(call.input.project_id, "project_id");
  if (!project) return err(std::move(project).error());
  // The path is worked out in full before the request, from the limit, both filters and the
  // effective configuration, and it can fail by itself.
  auto path = client::capsule_list_path(call.input.limit, *workspace, *project,
                                        call.client.effective_config());
  if (!path) return err(std::move(path).error());
  auto capsules = client::client_list_capsules(call.client, *path);
  if (!capsules) return err(std::move(capsules).error());
  // Rendered first, because the list is moved into the JSON value in the next statement.
  std::string text = render_capsule_list(*capsules);
  return tool_result_from_text_and_json(std::move(text),
                                        capsules_to_value(std::move(capsules).value()));
}

// Works in three stages: check the ids and settle the scope, create the capsule, then perhaps
// share it. A failure up to and including the creation is an error; a failure of the share becomes
// a note in a successful reply.
ToolOutcome run_capsule_create(const CapsuleCall& call) {
  const CapsuleInput& in = call.input;
  const bool session_scope = in.scope == "session";
  // A blank session_id counts as missing, so a session create with session_id "  " and no
  // transcript_id is refused here.
  if (session_scope && !non_blank_string(in.session_id) && !in.transcript_id) {
    return err(capsule_validation(
        "session_id or transcript_id is required for action=create with scope=session"));
  }
  auto workspace = parse_optional_uuid_field(in.workspace_id, "workspace_id");
  if (!workspace) return err(std::move(workspace).error());
  auto project = parse_optional_uuid_field(in.project_id, "project_id");
  if (!project) return err(std::move(project).error());
  auto transcript = parse_optional_uuid_field(in.transcript_id, "transcript_id");
  if (!transcript) return err(std::move(transcript).error());

  // Held as one copy so that the default workspace and the default project come from the same
  // state of the configuration.
  const types::ClientConfig config = call.client.config();
  // Defaults are parsed leniently: one that is not a UUID counts as absent, whereas a malformed id
  // in the call itself has already ended it above.
  const std::optional<types::Uuid> known_workspace =
      *workspace ? *workspace : types::Uuid::parse_optional(config.default_workspace_id);
  const std::optional<types::Uuid> known_project =
      *project ? *project : types::Uuid::parse_optional(config.default_project_id);
  const CapsuleLocalScope local =
      lifecycle_local_scope(in, session_scope, *transcript, known_workspace, known_project);
  const auto body = client::OutgoingBody::from_record(
      lifecycle_create_body(in, session_scope, *transcript, known_workspace, known_project));

  auto created = call.client.post<SablecrateResponse>("/capsules", body);
  if (!created) return err(std::move(created).error());
  SablecrateResponse capsule = std::move(created).value();
  // The service's own account of the scope wins when it sends one; the local one merely fills the
  // gap, so the reply can still say how the scope was found.
  if (!capsule.resolved_scope) {
    capsule.resolved_scope = client::SablecrateResolvedScope{
        .resolution_method = local.source,
        .confidence = local.confidence,
        .workspace_id = local.workspace_id,
        .project_id = local.project_id,
        .resolved_from = local.detail,
    };
  }

  // Decides from the input whether a share follows. Without an audience the reply is the bare
  // capsule; with one it takes the form that also tells whether a share was made.
  const std::optional<std::string> audience = session_auto_share_audience(in);
  if (!audience) {
    std::string text = render_capsule_created(capsule, nullptr, std::nullopt);
    return tool_result_from_text_and_json(std::move(text),
                                          client::sablecrate_response_to_value(capsule));
  }
  auto outcome = lifecycle_auto_share(call, capsule, *audience);
  // The string alternative is the reason why there is no share. The call still succeeds, with the
  // capsule, the flag false and the note.
  if (auto* note = std::get_if<std::string>(&outcome)) {
    std::string text = render_capsule_created(capsule, nullptr, *note);
    return tool_result_from_text_and_json(std::move(text),
                                          capsule_created_to_value(capsule, false, nullptr, *note));
  }
  // Taken by reference, since the text and the JSON value below both read the same share.
  auto& share = std::get<SablecrateShareResponse>(outcome);
  std::string text = render_capsule_created(capsule, &share, std::nullopt);
  return tool_result_from_text_and_json(std::move(text),
                                        capsule_created_to_value(capsule, true, &share, std::nullopt));
}

}  // namespace qx::tools
