// The rules both render paths share, and the reply when nothing serves.
#include <nlohmann/json.hpp>

#include "mcp-session/manager.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/domains/chart/call.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kChartsUnavailableText =
    "[ACCELERATION_DEGRADED] Analytics provider is not configured. Chart rendering is "
    "unavailable in this deployment.";
constexpr std::string_view kChartsLegacyDisabledText =
    "[CHART] disabled (legacy chart provider unavailable for this deployment)";

}  // namespace

types::ClientError chart_validation(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

// The id comes from the given text or, failing that, from the session. The manager is lent as a
// raw pointer, so the handles keep ownership.
std::optional<types::Uuid> resolve_chart_workspace(const ChartToolHandles& handles,
                                                   const std::optional<std::string>& workspace_id) {
  return workspace_from_text_or_session(workspace_id, handles.sessions.get());
}

// Turns the empty optional of `resolve_chart_workspace` into a validation error, so a render path
// gets either a usable id or a reply to return.
Result<types::Uuid, types::ClientError> chart_render_workspace(
    const ChartToolHandles& handles, const std::optional<std::string>& workspace_id) {
  if (auto workspace = resolve_chart_workspace(handles, workspace_id)) return *workspace;
  return err(chart_validation("chart(action=\"render\") requires a resolved workspace_id"));
}

// Two layers of result: an error for text that is refused, and a success that may still hold no
// project. Callers must check both.
Result<std::optional<types::Uuid>, types::ClientError> chart_project_of(
    const std::optional<std::string>& project_id) {
  return parse_trimmed_project_uuid(project_id, "chart");
}

types::ToolResult charts_unavailable_reply(const ProductLayer& product,
                                           const AccelerationLayer& acceleration) {
  // The legacy text needs acceleration off and product on. With both on, or both off, the
  // analytics text is used.
  const std::string_view text = acceleration.is_enabled() ? kChartsUnavailableText
                                : product.is_enabled()    ? kChartsLegacyDisabledText
                                                          : kChartsUnavailableText;
  // The same object goes out with either text, so its marker stays even beside the `[CHART]`
  // wording. `results` needs an explicit `array()`: a bare `{}` would become null.
  nlohmann::json structured = {{"available", false},
                               {"degraded", true},
                               {"marker", "[ACCELERATION_DEGRADED]"},
                               {"results", nlohmann::json::array()},
                               {"stages_used", nlohmann::json::array({"acceleration_analytics"})}};
  return tool_result_from_text_and_json(std::string(text), std::move(structured));
}

}  // namespace qx::tools
