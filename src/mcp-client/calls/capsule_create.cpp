/*
 * Settles which workspace and project a new capsule belongs to and builds the JSON body that asks
 * for it. resolve_capsule_scope walks a fixed list of rules and stops at the first that fits;
 * build_capsule_create_body then fills a CapsuleCreateBody, whose describe table gives the JSON
 * names. The two share the request record: a folder match writes its project id there, and the
 * body sees that project only if it is built afterwards from the same record. Both fall back to
 * ids in ClientConfig, so both need the same configuration.
 */
#include "mcp-client/calls/capsule_create.hpp"

#include <utility>

#include "mcp-types/json/json_record.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {
namespace {

using types::Uuid;

namespace json = types::json;

// Every member is left out when absent; only the session defaults fill some.
struct CapsuleCreateBody {
  // The designated initialisers in build_capsule_create_body must follow this declaration order,
  // so a new member takes the same place in both.
  std::optional<std::string> audience;
  std::optional<std::vector<types::JsonValue>> external_refs;
  std::optional<std::string> folder_path;
  std::optional<std::string> include_code;
  std::optional<bool> include_personal;
  std::optional<std::uint32_t> max_inline_tokens;
  std::optional<std::string> mode;
  std::optional<std::string> name;
  std::optional<std::string> notes;
  std::optional<std::string> permissions;
  std::optional<std::vector<types::JsonValue>> pin_items;
  std::optional<Uuid> project_id;
  std::optional<std::string> project_name;
  std::optional<std::string> purpose;
  std::optional<std::string> redaction_level;
  std::optional<bool> refresh_if_stale;
  // The one member that is not optional: the builder must choose a value when the request names
  // none.
  std::string scope;
  std::optional<std::vector<std::string>> sections;
  std::optional<std::string> session_id;
  std::optional<Uuid> transcript_id;
  std::optional<Uuid> workspace_id;
};

const json::Record& describe(const CapsuleCreateBody*) {
  using R = CapsuleCreateBody;
  // Pairs each member with its JSON name. A member added to the struct needs a line here too, or
  // it has no name to be written under.
  static constexpr json::Field fields[] = {
      json::field<&R::audience>("audience"),
      json::field<&R::external_refs>("external_refs"),
      json::field<&R::folder_path>("folder_path"),
      json::field<&R::include_code>("include_code"),
      json::field<&R::include_personal>("include_personal"),
      json::field<&R::max_inline_tokens>("max_inline_tokens"),
      json::field<&R::mode>("mode"),
      json::field<&R::name>("name"),
      json::field<&R::notes>("notes"),
      json::field<&R::permissions>("permissions"),
      json::field<&R::pin_items>("pin_items"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::project_name>("project_name"),
      json::field<&R::purpose>("purpose"),
      json::field<&R::redaction_level>("redaction_level"),
      json::field<&R::refresh_if_stale>("refresh_if_stale"),
      json::field<&R::scope>("scope"),
      json::field<&R::sections>("sections"),
      json::field<&R::session_id>("session_id"),
      json::field<&R::transcript_id>("transcript_id"),
      json::field<&R::workspace_id>("workspace_id"),
  };
  static constexpr json::Record record{"CapsuleCreateBody", fields};
  return record;
}

// Session capsules fall back to `fallback`; others leave the member out.
template <class T>
std::optional<T> capsule_session_default(std::optional<T> value, bool session, T fallback) {
  // Tests presence, not truth: a session request with include_personal set to false keeps false,
  // and only an absent one becomes true. For a project capsule an absent mode stays absent instead
  // of becoming "snapshot".
  if (value || !session) return value;
  return fallback;
}

// An empty list is left out.
std::optional<std::vector<types::JsonValue>> capsule_value_list(
    std::optional<std::vector<types::JsonValue>> items) {
  // An absent list passes through unchanged. The sections list does not come through here, so an
  // empty one stays present in the body record.
  if (items && items->empty()) return std::nullopt;
  return items;
}

}  // namespace

bool is_session_capsule_request(const CapsuleCreateRequest& request) {
  return request.scope && *request.scope == "session";
}

CapsuleScopeResolution resolve_capsule_scope(CapsuleCreateRequest& request,
                                             const types::ClientConfig& config,
                                             const IndexedProjects& registry) {
  CapsuleScopeResolution out;
  out.workspace_id = request.workspace_id;
  if (!out.workspace_id) out.workspace_id = Uuid::parse_optional(config.default_workspace_id);
  // Comes before the project rules, so a session capsule reports no project_id here even when one
  // is given or configured; the body still carries that project.
  if (is_session_capsule_request(request)) {
    if (request.transcript_id) {
      out.resolution_method = "transcript_id";
      out.confidence = 1.0F;
      out.resolved_from = request.transcript_id->to_string();
    } else {
      out.resolution_method = "session_id";
      out.confidence = 0.9F;
      // Stays empty when the request names no session; the method and confidence are the same
      // either way.
      out.resolved_from = request.session_id;
    }
    return out;
  }
  std::optional<Uuid> project = request.project_id;
  // A configured project also counts as "explicit" and ends the search, so with a default project
  // set neither folder_path nor project_name is looked at here.
  if (!project) project = Uuid::parse_optional(config.default_project_id);
  if (project) {
    out.resolution_method = "explicit";
    out.confidence = 1.0F;
    out.project_id = project;
    return out;
  }
  if (request.folder_path) {
    // A folder without a fresh entry is no error; the search goes on to the project name.
    if (auto found = registry.fresh_project_id(*request.folder_path)) {
      // The body built next carries the project and so defaults to it.
      request.project_id = found;
      out.resolution_method = "folder_path";
      out.confidence = 0.95F;
      out.resolved_from = request.folder_path;
      out.project_id = found;
      return out;
    }
  }
  if (request.project_name) {
    // The name is only reported, not turned into an id: project_id stays empty and confidence
    // stays 0.0.
    out.resolution_method = "project_name";
    out.resolved_from = request.project_name;
    return out;
  }
  out.resolution_method = "workspace";
  return out;
}

OutgoingBody build_capsule_create_body(CapsuleCreateRequest request,
                                       const types::ClientConfig& config) {
  // The same fallback as in resolve_capsule_scope, so the workspace sent is the one reported.
  const std::optional<Uuid> workspace =
      request.workspace_id ? request.workspace_id : Uuid::parse_optional(config.default_workspace_id);
  const std::optional<Uuid> project =
      request.project_id ? request.project_id : Uuid::parse_optional(config.default_project_id);
  // A defaulted scope is never "session".
  const bool session = is_session_capsule_request(request);
  // Trimming serves only this test: "  hi " is sent with its spaces, while "   " is dropped. It
  // has to run before the notes are moved out below.
  const bool with_notes = request.notes && !types::trim_white_space(*request.notes).empty();
  const CapsuleCreateBody body{
      .audience = std::move(request.audience),
      .external_refs = capsule_value_list(std::move(request.external_refs)),
      .folder_path = std::move(request.folder_path),
      .include_code =
          capsule_session_default(std::move(request.include_code), session, std::string("lazy")),
      .include_personal = capsule_session_default(request.include_personal, session, true),
      .max_inline_tokens = request.max_inline_tokens,
      .mode = capsule_session_default(std::move(request.mode), session, std::string("snapshot")),
      .name = std::move(request.name),
      .notes = with_notes ? std::move(request.notes) : std::nullopt,
      .permissions = std::move(request.permissions),
      .pin_items = capsule_value_list(std::move(request.pin_items)),
      .project_id = project,
      .project_name = std::move(request.project_name),
      .purpose =
          capsule_session_default(std::move(request.purpose), session, std::string("handoff")),
      .redaction_level = capsule_session_default(std::move(request.redaction_level), session,
                                                 std::string("standard")),
      .refresh_if_stale = request.refresh_if_stale,
      .scope = request.scope ? *request.scope : (project ? "project" : "workspace"),
      .sections = std::move(request.sections),
      .session_id = std::move(request.session_id),
      .transcript_id = request.transcript_id,
      .workspace_id = workspace};
  return OutgoingBody::from_record(body, BodyText::by_name);
}

}  // namespace qx::client
