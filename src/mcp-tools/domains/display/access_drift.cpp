/*
 * Builds the answer given when the credentials cannot read the bound workspace: a normal,
 * non-error result that says nothing was loaded and how to rebind. The listing and single-record
 * variants differ in their text and in the empty member they carry, and share one helper for the
 * JSON and one for the hint. Overloads without the switch read the current structured-content
 * setting and forward to those that take it. is_access_drift_error is the test a caller makes
 * first to decide whether this answer applies.
 */
#include "mcp-tools/domains/display/access_drift.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {
namespace {

// `empty_member` is what stands where the data would: "items" as [] for a
// listing, "item" as null for one record.
nlohmann::json drift_value(std::string_view empty_member, nlohmann::json empty,
                           std::string_view label, const std::optional<types::Uuid>& workspace,
                           const std::string& hint, const nlohmann::json* base) {
  // Works on a copy, so the caller's base is untouched; a null or non-object base counts as an
  // empty object. The assignments below replace members of the same name and keep the others: a
  // base of {"items": [1], "total": 5} in a listing ends with items [] and total still 5.
  nlohmann::json value = base != nullptr && base->is_object() ? *base : nlohmann::json::object();
  value[std::string(empty_member)] = std::move(empty);
  value["kind"] = std::string(label);
  value["scope_status"] = "drift";
  // The key is written even without an id, as null, so a workspace_id from the base never
  // survives.
  value["workspace_id"] =
      workspace ? nlohmann::json(workspace->to_string()) : nlohmann::json(nullptr);
  value["hint"] = hint;
  return value;
}

}  // namespace

std::string workspace_drift_hint(const std::optional<types::Uuid>& workspace) {
  // Both alternatives end with a space because the next literal starts directly with "which".
  const std::string label =
      workspace ? "workspace " + workspace->to_string() + " " : std::string("the bound workspace ");
  return "Session is bound to " + label +
         "which the current credentials can't access. Re-run init(folder_path=\"...\") to "
         "rebind this session.";
}

types::ToolResult empty_result_with_access_drift_notice(std::string_view label,
                                                        const std::optional<types::Uuid>& workspace,
                                                        const nlohmann::json* base) {
  return empty_result_with_access_drift_notice(label, workspace, base,
                                               types::include_structured_content());
}

types::ToolResult empty_result_with_access_drift_notice(std::string_view label,
                                                        const std::optional<types::Uuid>& workspace,
                                                        const nlohmann::json* base,
                                                        bool structured) {
  // The hint is built once so that the text and the JSON carry the same wording.
  const std::string hint = workspace_drift_hint(workspace);
  // With the label "lessons" the text starts "Loaded 0 lessons (workspace access drift). ", and
  // the same label becomes the "kind" in the JSON.
  std::string text = "Loaded 0 " + std::string(label) + " (workspace access drift). " + hint;
  return tool_result_from_text_and_json(
      std::move(text),
      drift_value("items", nlohmann::json::array(), label, workspace, hint, base), structured);
}

types::ToolResult kb_item_access_drift_result(const std::optional<types::Uuid>& workspace,
                                              const nlohmann::json* base) {
  return kb_item_access_drift_result(workspace, base, types::include_structured_content());
}

types::ToolResult kb_item_access_drift_result(const std::optional<types::Uuid>& workspace,
                                              const nlohmann::json* base, bool structured) {
  constexpr std::string_view kDriftKbItemLabel = "KB item";
  const std::string hint = workspace_drift_hint(workspace);
  std::string text = "Could not load " + std::string(kDriftKbItemLabel) +
                     " (workspace access drift). " + hint;
  return tool_result_from_text_and_json(
      std::move(text),
      drift_value("item", nlohmann::json(nullptr), kDriftKbItemLabel, workspace, hint, base),
      structured);
}

bool is_access_drift_error(const types::ClientError& error) {
  // The lookup gives null when the error is of another kind, such as Validation, so the pointer
  // must be tested before the code is read.
  const auto* http = error.get<types::ClientError::Http>();
  return http != nullptr && (http->code == types::ApiErrorCode::Unauthorized ||
                             http->code == types::ApiErrorCode::Forbidden);
}

}  // namespace qx::tools
