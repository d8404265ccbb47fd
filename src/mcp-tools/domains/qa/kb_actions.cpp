// The knowledge-base reads and the delete: one request each; the reads
// answer a lost workspace with the drift result instead of failing.
#include <nlohmann/json.hpp>

#include "mcp-client/calls/qa.hpp"
#include "mcp-tools/domains/display/access_drift.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/qa/call.hpp"
#include "mcp-tools/domains/qa/checks.hpp"
#include "mcp-tools/domains/qa/records.hpp"
#include "mcp-tools/domains/qa/text.hpp"

namespace qx::tools {

ToolOutcome run_qa_list_kb(const QaCall& call) {
  const QaInput& in = call.input;
  auto workspace = parse_optional_uuid_arg(in.workspace_id, "workspace_id");
  if (!workspace) return err(std::move(workspace).error());
  auto project = parse_optional_uuid_arg(in.project_id, "project_id");
  if (!project) return err(std::move(project).error());
  auto creator = parse_optional_uuid_arg(in.created_by, "created_by");
  if (!creator) return err(std::move(creator).error());
  if (auto refused = refuse_unknown_kb_kind(in.kind)) return err(std::move(*refused));

  // The kind goes out as the agent wrote it; the check above only decides
  // whether it is sent at all.
  const client::QaKbListQuery query{
      .workspace_id = *workspace,
      .project_id = *project,
      .kind = in.kind,
      .tag = in.tag,
      .q = in.query,
      .created_by = *creator,
      .page = in.page,
      .per_page = in.per_page,
  };
  auto reply = client::qa_list_kb<QaKbItem>(call.client, query);
  if (!reply) {
    if (is_access_drift_error(reply.error())) {
      return empty_result_with_access_drift_notice("KB items", *workspace);
    }
    return err(std::move(reply).error());
  }
  std::string text = render_kb_list_text(*reply);
  nlohmann::json value;
  types::json::to_value(*reply, value);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

ToolOutcome run_qa_get_kb(const QaCall& call) {
  auto id = parse_required_uuid_arg(call.input.id, "id");
  if (!id) return err(std::move(id).error());
  auto item = client::qa_get_kb<QaKbItem>(call.client, *id);
  if (!item) {
    // Whose workspace is out of reach is not known here: the hint speaks of
    // the bound one.
    if (is_access_drift_error(item.error())) return kb_item_access_drift_result(std::nullopt);
    return err(std::move(item).error());
  }
  std::string text = render_kb_item_text(*item);
  nlohmann::json value;
  types::json::to_value(*item, value);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

ToolOutcome run_qa_delete_kb(const QaCall& call) {
  auto id = parse_required_uuid_arg(call.input.id, "id");
  if (!id) return err(std::move(id).error());
  auto reply = client::qa_delete_kb(call.client, *id);
  if (!reply) return err(std::move(reply).error());
  // Nothing structured, whatever the switch says: there is no item left.
  return types::ToolResult{
      .content = {types::ContentItem::text("\u2713 deleted \u00b7 id=" + id->to_string() +
                                           " \u00b7 subsequent reads return 404")},
      .structured_content = {}};
}

}  // namespace qx::tools
