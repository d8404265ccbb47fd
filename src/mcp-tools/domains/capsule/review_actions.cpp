/*
 * Runs the audit, diff, primer and explain actions, each turning a CapsuleCall into a ToolOutcome.
 * The three that reach the service check their inputs first and return the first error, so a
 * refused argument costs no request. Audit and primer then answer with rendered text plus the JSON
 * it was rendered from, while diff and explain answer with text alone. No state is kept between
 * calls: the input and the client both come from the call.
 */
#include "mcp-tools/domains/capsule/review_actions.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "mcp-client/calls/capsule.hpp"
#include "mcp-client/calls/request_shapes.hpp"
#include "mcp-tools/domains/capsule/call.hpp"
#include "mcp-tools/domains/capsule/checks.hpp"
#include "mcp-tools/domains/capsule/text_listing.hpp"
#include "mcp-tools/domains/capsule/text_schedule.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

using types::ClientError;

namespace {

// Builds a result holding a single text item and no JSON value, for the answers that have no
// structured form: the Markdown of a diff and the fixed explain text.
types::ToolResult review_text_only(std::string text) {
  types::ToolResult result;
  result.content.push_back(types::ContentItem::text(std::move(text)));
  return result;
}

// One side of a diff: the capsule id a reference names, else the value
// itself, trimmed. Share references are not looked for here.
std::string review_diff_side(const std::string& given) {
  if (auto id = client::parse_capsule_id_ref(given)) return std::move(*id);
  return std::string(types::trim_white_space(given));
}

}  // namespace

// Both scope ids are parsed even when a capsule_id is given, so a malformed project_id fails the
// call in either case.
ToolOutcome run_capsule_audit(const CapsuleCall& call) {
  const CapsuleInput& input = call.input;
  auto workspace = parse_optional_uuid_field(input.workspace_id, "workspace_id");
  if (!workspace) return qx::err(std::move(workspace).error());
  auto project = parse_optional_uuid_field(input.project_id, "project_id");
  if (!project) return qx::err(std::move(project).error());
  // A capsule_id given goes into the path as given, blank or not.
  if (input.capsule_id) {
    // The segment is only a check here. The query below takes the raw capsule_id, and
    // capsule_audit_path builds the path from it.
    auto segment = capsule_path_segment(*input.capsule_id, "capsule_id");
    if (!segment) return qx::err(std::move(segment).error());
  }
  client::CapsuleAuditQuery query;
  query.capsule_id = input.capsule_id;
  query.project_id = *project;
  query.workspace_id = *workspace;
  query.event_kind = input.event_kind;
  query.access_scope = input.access_scope;
  query.limit = input.limit;
  query.offset = input.offset;
  auto path = client::capsule_audit_path(query, call.client.config());
  if (!path) return qx::err(std::move(path).error());
  auto events = client::client_list_capsule_audit_events(call.client, *path);
  if (!events) return qx::err(std::move(events).error());
  // The text is rendered from the same events that are converted to JSON next, so the two halves
  // of the answer agree.
  std::string text = render_audit_summary(*events, input.capsule_id);
  return tool_result_from_text_and_json(std::move(text),
                                        client::sablecrate_audit_events_to_value(*events));
}

// Each side passes three steps in order: it must be given, it is reduced to an id by
// review_diff_side, and that id must form a path segment. The from side is finished before the to
// side, and it also comes first in the path, so swapping them would ask for the opposite
// comparison.
ToolOutcome run_capsule_diff(const CapsuleCall& call) {
  const CapsuleInput& input = call.input;
  auto from = require_from_capsule_id(input.from_capsule_id);
  if (!from) return qx::err(std::move(from).error());
  auto to = require_to_capsule_id(input.to_capsule_id);
  if (!to) return qx::err(std::move(to).error());
  auto from_segment = capsule_path_segment(review_diff_side(*from), "from_capsule_id");
  if (!from_segment) return qx::err(std::move(from_segment).error());
  auto to_segment = capsule_path_segment(review_diff_side(*to), "to_capsule_id");
  if (!to_segment) return qx::err(std::move(to_segment).error());
  auto markdown = client::client_get_text(
      call.client, "/capsules/" + *from_segment + "/diff/" + *to_segment, "text/markdown");
  if (!markdown) return qx::err(std::move(markdown).error());
  return review_text_only(std::move(markdown).value());
}

// The tool's name field is sent as the title of the request, and the client configuration takes
// part in building the body.
ToolOutcome run_capsule_primer(const CapsuleCall& call) {
  const CapsuleInput& input = call.input;
  auto workspace = parse_optional_uuid_field(input.workspace_id, "workspace_id");
  if (!workspace) return qx::err(std::move(workspace).error());
  auto project = parse_optional_uuid_field(input.project_id, "project_id");
  if (!project) return qx::err(std::move(project).error());
  client::CapsulePrimerRequestBody request;
  request.folder_path = input.folder_path;
  request.title = input.name;
  request.workspace_id = *workspace;
  request.project_id = *project;
  auto reply = call.client.post<types::JsonValue>(
      "/capsules/primer", client::capsule_primer_body(std::move(request), call.client.config()));
  if (!reply) return qx::err(std::move(reply).error());
  nlohmann::json value = std::move(reply).value().get();
  // Rendering has to come before the return, which moves value into the result.
  std::string text = render_primer_result(value);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

// The call is ignored, so this answer needs neither input nor a reachable service.
ToolOutcome run_capsule_explain(const CapsuleCall&) {
  return review_text_only(std::string(kCapsuleExplainText));
}

}  // namespace qx::tools
