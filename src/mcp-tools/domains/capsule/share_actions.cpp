/*
 * Creates, lists, revokes and acknowledges shares of capsules. Each action checks its input, makes
 * one call to the service and returns a text summary with the matching JSON. Creating a share goes
 * through two stages: the input is copied into a request as it stands, then the audience's
 * defaults are applied to that request. Listing narrows its scope to a capsule when one is named,
 * and otherwise to a project or workspace. Errors are handed back at the step where they arise, so
 * later steps can rely on checked values.
 */
#include "mcp-tools/domains/capsule/share_actions.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mcp-client/calls/request_shapes.hpp"
#include "mcp-tools/domains/capsule/call.hpp"
#include "mcp-tools/domains/capsule/checks.hpp"
#include "mcp-tools/domains/capsule/text_listing.hpp"
#include "mcp-tools/domains/capsule/text_share.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {
namespace {

// No list of sections read is sent when none were given.
struct CapsuleShareAckBody {
  // Left empty both when the caller gives no list and when the list given has no entries; see
  // run_capsule_ack.
  std::optional<std::vector<std::string>> sections_read;
  std::optional<std::string> notes;
};

// Chosen by the pointer's type, as the pointer itself is not read. Static storage keeps the
// returned reference valid after the call.
const types::json::Record& describe(const CapsuleShareAckBody*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&CapsuleShareAckBody::sections_read>("sections_read"),
      j::field<&CapsuleShareAckBody::notes>("notes"),
  };
  static constexpr j::Record record{"CapsuleShareAckBody", fields};
  return record;
}

}  // namespace

using types::ClientError;

// Fields the caller left out stay absent in the request, which lets apply_share_defaults tell them
// from explicit choices. A policy field added to the input has to be copied here too, or it is
// silently dropped.
client::SablecrateShareRequest share_request_from_input(const CapsuleInput& input) {
  client::SablecrateShareRequest request;
  request.name = input.name;
  request.audience = input.audience;
  request.include_personal = input.include_personal;
  request.include_code = input.include_code;
  request.redaction_level = input.redaction_level;
  request.permissions = input.permissions;
  request.expires_in_days = input.expires_in_days;
  request.multi_use = input.multi_use;
  request.max_uses = input.max_uses;
  request.allow_risky_policy = input.allow_risky_policy;
  request.auto_install_skill = input.auto_install_skill;
  request.require_unlock_key = input.require_unlock_key;
  request.unlock_destinations = input.unlock_destinations;
  return request;
}

ToolOutcome run_capsule_share(const CapsuleCall& call) {
  const CapsuleInput& input = call.input;
  auto capsule_id = require_capsule_id(input.capsule_id);
  if (!capsule_id) return qx::err(std::move(capsule_id).error());
  // The result is true when the audience is accepted, so the negated test is the branch that
  // refuses. It runs before any share is created.
  if (auto refused = check_token_share_audience(input.audience); !refused) {
    return qx::err(std::move(refused).error());
  }
  // Only the success of this check matters: the create call below is given the id, not the
  // segment.
  auto segment = capsule_path_segment(*capsule_id, "capsule_id");
  if (!segment) return qx::err(std::move(segment).error());
  // The defaults are applied last and take the current time from the call, so the clock is
  // supplied by the caller rather than read here.
  const client::SablecrateShareRequest request =
      apply_share_defaults(share_request_from_input(input), call.now());
  auto share = client::client_create_capsule_share(call.client, *capsule_id, request);
  if (!share) return qx::err(std::move(share).error());
  std::string text = render_share_result(*capsule_id, *share);
  return tool_result_from_text_and_json(std::move(text), client::sablecrate_share_to_value(*share));
}

// A capsule_id that is not blank decides the scope alone: the workspace and project ids are then
// neither parsed nor passed on, so a malformed one raises no error. A blank capsule_id counts as
// absent and leaves the scope to those two ids.
ToolOutcome run_capsule_list_shares(const CapsuleCall& call) {
  const CapsuleInput& input = call.input;
  const std::optional<std::string> capsule_id = non_blank_string(input.capsule_id);
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  if (capsule_id) {
    auto segment = capsule_path_segment(*capsule_id, "capsule_id");
    if (!segment) return qx::err(std::move(segment).error());
  } else {
    auto workspace = parse_optional_uuid_field(input.workspace_id, "workspace_id");
    if (!workspace) return qx::err(std::move(workspace).error());
    auto project = parse_optional_uuid_field(input.project_id, "project_id");
    if (!project) return qx::err(std::move(project).error());
    workspace_id = *workspace;
    project_id = *project;
  }
  auto path =
      client::capsule_share_list_path_for(call.client, capsule_id, project_id, workspace_id);
  if (!path) return qx::err(std::move(path).error());
  auto shares = client::client_list_capsule_shares(call.client, *path);
  if (!shares) return qx::err(std::move(shares).error());
  // The scope label names what the caller asked for, not the path chosen.
  std::string text =
      render_share_list(*shares, input.capsule_id, input.project_id, input.workspace_id);
  // The shares are moved into the JSON conversion, which is why the text above had to be rendered
  // first.
  return tool_result_from_text_and_json(std::move(text),
                                        shares_to_value(std::move(shares).value()));
}

// Needs no capsule_id. The text and the JSON both describe the share that the revoke call
// returned.
ToolOutcome run_capsule_revoke_share(const CapsuleCall& call) {
  auto share_id = require_share_id(call.input.share_id);
  if (!share_id) return qx::err(std::move(share_id).error());
  auto share = client::client_revoke_capsule_share(call.client, *share_id);
  if (!share) return qx::err(std::move(share).error());
  std::string text = render_revoke_result(*share);
  return tool_result_from_text_and_json(std::move(text), client::sablecrate_share_to_value(*share));
}

ToolOutcome run_capsule_ack(const CapsuleCall& call) {
  const CapsuleInput& input = call.input;
  // A blank share_token is not replaced by the url.
  const bool from_token = input.share_token.has_value();
  // Both choices are members of the input with the same type, so the reference binds to one of
  // them without a copy.
  const std::optional<std::string>& reference = from_token ? input.share_token : input.url;
  auto given = require_ack_share_token(reference);
  if (!given) return qx::err(std::move(given).error());
  // What the caller gave, token or url, is resolved to a share id, and only that id goes into the
  // path.
  auto share_id = client::resolve_share_token(*given);
  if (!share_id) return qx::err(std::move(share_id).error());
  // The error names the field the value came from, so a caller who passed a url is not told about
  // a share_token.
  auto segment = capsule_path_segment(*share_id, from_token ? "share_token" : "url");
  if (!segment) return qx::err(std::move(segment).error());

  CapsuleShareAckBody body{std::nullopt, input.notes};
  // An empty list is treated like a missing one, so sections_read stays unset instead of being
  // sent as an empty array.
  if (input.sections_read && !input.sections_read->empty())
    body.sections_read = input.sections_read;
  auto reply = call.client.post<types::JsonValue>(
      "/capsules/shares/" + *segment + "/ack",
      client::OutgoingBody::from_record(body, client::BodyText::by_name));
  if (!reply) return qx::err(std::move(reply).error());
  nlohmann::json value = std::move(reply).value().get();
  std::string text = render_ack_result(value);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

}  // namespace qx::tools
