#include "mcp-tools/domains/session/session_forward.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/capture/capture_tool.hpp"
#include "mcp-tools/domains/capture/compress_tool.hpp"
#include "mcp-tools/domains/capture/read_tools.hpp"
#include "mcp-tools/domains/capture/remember_restore_tools.hpp"
#include "mcp-tools/domains/capture/tool_inputs.hpp"
#include "mcp-tools/domains/display/access_drift.hpp"
#include "mcp-tools/domains/lessons/lesson_tools.hpp"
#include "mcp-tools/domains/plans/plan_tools.hpp"
#include "mcp-tools/domains/plans/session_recall_tool.hpp"
#include "mcp-tools/product_layer.hpp"

namespace qx::tools {
namespace {

namespace j = types::json;

types::ClientError forward_refusal(std::string_view text) {
  return types::ClientError(types::ClientError::Validation{std::string(text)});
}

template <class Record>
nlohmann::json written(const Record& record) {
  nlohmann::json out;
  j::to_value(record, out);
  return out;
}

// The label of the empty answer a listing gives on 401/403; none for the
// targets whose failures pass through unchanged.
std::optional<std::string_view> drift_label(ForwardTarget target) {
  switch (target) {
    case ForwardTarget::session_recall:
      return "recall hits";
    case ForwardTarget::list_plans:
      return "plans";
    case ForwardTarget::session_get_lessons:
      return "lessons";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string_view forward_target_name(ForwardTarget target) {
  switch (target) {
    case ForwardTarget::session_delta:
      return "session_delta";
    case ForwardTarget::session_recall:
      return "session_recall";
    case ForwardTarget::session_summary:
      return "session_summary";
    case ForwardTarget::session_compress:
      return "session_compress";
    case ForwardTarget::session_remember:
      return "session_remember";
    case ForwardTarget::session_smart_search:
      return "session_smart_search";
    case ForwardTarget::session_decision_trace:
      return "session_decision_trace";
    case ForwardTarget::session_restore_context:
      return "session_restore_context";
    case ForwardTarget::capture_plan:
      return "capture_plan";
    case ForwardTarget::get_plan:
      return "get_plan";
    case ForwardTarget::update_plan:
      return "update_plan";
    case ForwardTarget::list_plans:
      return "list_plans";
    case ForwardTarget::session_get_lessons:
      return "session_get_lessons";
    case ForwardTarget::session_capture_lesson:
      return "session_capture_lesson";
    case ForwardTarget::session_capture:
      return "session_capture";
  }
  return {};
}

ToolHandle make_forward_target(ForwardTarget target, ForwardTargetDeps deps) {
  switch (target) {
    case ForwardTarget::session_delta:
      return make_session_delta_tool(std::move(deps.client));
    case ForwardTarget::session_recall:
      return make_session_recall_tool(
          {std::move(deps.client), std::move(deps.sessions), std::move(deps.product)});
    case ForwardTarget::capture_plan:
      return make_capture_plan_tool({deps.client, deps.sessions, deps.product});
    case ForwardTarget::get_plan:
      return make_get_plan_tool({deps.client, deps.sessions, deps.product});
    case ForwardTarget::update_plan:
      return make_update_plan_tool({deps.client, deps.sessions, deps.product});
    case ForwardTarget::list_plans:
      return make_list_plans_tool({deps.client, deps.sessions, deps.product});
    case ForwardTarget::session_remember:
      return make_session_remember_tool({std::move(deps.client), std::move(deps.sessions)});
    case ForwardTarget::session_restore_context:
      return make_session_restore_context_tool(std::move(deps.client));
    case ForwardTarget::session_decision_trace:
      return make_session_decision_trace_tool(std::move(deps.client));
    case ForwardTarget::session_smart_search:
      return make_session_smart_search_tool(std::move(deps.client));
    case ForwardTarget::session_summary:
      return make_session_summary_tool(std::move(deps.client));
    case ForwardTarget::session_compress:
      return make_session_compress_tool(std::move(deps.client));
    case ForwardTarget::session_get_lessons:
      return make_session_get_lessons_tool(
          {{std::move(deps.client), std::move(deps.sessions)}, std::move(deps.product)});
    case ForwardTarget::session_capture_lesson:
      return make_session_capture_lesson_tool({{std::move(deps.client), std::move(deps.sessions)}});
    case ForwardTarget::session_capture:
      return make_session_capture_tool({std::move(deps.client), std::move(deps.sessions)});
  }
  return nullptr;
}

ForwardTargetDeps forward_target_deps(ForwardTarget target, const client::McpClient& client,
                                      const SessionHandle& sessions,
                                      const std::shared_ptr<ProductLayer>& product) {
  ForwardTargetDeps deps{client, nullptr, nullptr};
  switch (target) {
    case ForwardTarget::session_recall:
      deps.sessions = sessions;
      deps.product = disabled_vexal_layer();
      break;
    case ForwardTarget::session_get_lessons:
    case ForwardTarget::list_plans:
      deps.sessions = sessions;
      deps.product = product;
      break;
    case ForwardTarget::session_remember:
    case ForwardTarget::session_capture_lesson:
    case ForwardTarget::session_capture:
    case ForwardTarget::get_plan:
    case ForwardTarget::update_plan:
    case ForwardTarget::capture_plan:
      deps.sessions = sessions;
      break;
    default:
      break;
  }
  return deps;
}

Result<nlohmann::json, types::ClientError> forward_arguments(ForwardTarget target,
                                                             const SessionInput& in) {
  switch (target) {
    case ForwardTarget::session_delta:
      if (!in.since) return err(forward_refusal("since is required"));
      return written(SessionDeltaInput{*in.since, in.workspace_id, in.project_id, in.limit});
    case ForwardTarget::session_recall:
      if (!in.query) return err(forward_refusal("query is required"));
      return written(SessionRecallInput{*in.query, in.workspace_id, in.project_id,
                                        in.include_related, in.include_decisions});
    case ForwardTarget::session_summary:
      return written(SessionSummaryInput{in.max_tokens, in.workspace_id, in.project_id});
    case ForwardTarget::session_compress:
      if (!in.content) return err(forward_refusal("content is required"));
      return written(
          SessionCompressInput{*in.content, in.workspace_id, in.project_id, in.extract_types});
    case ForwardTarget::session_remember:
      if (!in.content) return err(forward_refusal("content is required"));
      return written(SessionRememberInput{*in.content, in.importance, in.workspace_id,
                                          in.project_id, in.await_indexing});
    case ForwardTarget::session_smart_search:
      if (!in.query) return err(forward_refusal("query is required"));
      return written(SessionSmartSearchInput{*in.query, in.include_related, in.include_decisions,
                                             in.limit, in.workspace_id, in.project_id});
    case ForwardTarget::session_decision_trace:
      if (!in.query) return err(forward_refusal("query is required"));
      return written(SessionDecisionTraceInput{*in.query, in.include_impact, in.limit,
                                               in.workspace_id, in.project_id});
    case ForwardTarget::session_restore_context:
      return written(SessionRestoreContextInput{in.snapshot_id, in.max_snapshots, in.session_id,
                                                in.workspace_id, in.project_id, in.trigger,
                                                in.include_durable_context});
    case ForwardTarget::capture_plan:
      if (!in.title) return err(forward_refusal("title is required"));
      return written(CapturePlanInput{*in.title, in.description, in.goals, in.steps, in.tasks,
                                      in.create_tasks, in.tags, in.linked_items, in.workspace_id,
                                      in.project_id, in.is_personal});
    case ForwardTarget::get_plan:
      return written(GetPlanInput{in.plan_id, in.query, in.title, in.status, in.limit,
                                  in.include_tasks, in.workspace_id, in.project_id});
    case ForwardTarget::update_plan:
      // The caller's title is both the lookup text and the new title.
      return written(UpdatePlanInput{in.plan_id, in.query, in.title, in.workspace_id, in.project_id,
                                     in.limit, in.title, in.description, in.status, in.goals.items,
                                     in.steps.items, in.linked_items});
    case ForwardTarget::list_plans:
      return written(ListPlansInput{in.workspace_id, in.project_id, in.query, in.status, in.limit,
                                    in.include_tasks});
    case ForwardTarget::session_get_lessons:
      return written(SessionGetLessonsInput{in.query, in.category, in.severity, in.limit,
                                            in.workspace_id, in.project_id});
    case ForwardTarget::session_capture_lesson:
      if (!in.title) return err(forward_refusal("title is required"));
      if (!in.trigger) return err(forward_refusal("trigger is required"));
      if (!in.prevention) return err(forward_refusal("prevention is required"));
      return written(SessionCaptureLessonInput{*in.title, *in.trigger, in.impact.value_or(""),
                                               *in.prevention, in.severity, in.category,
                                               in.keywords.items, in.workspace_id,
                                               in.project_id});
    case ForwardTarget::session_capture:
      // The plain route of `capture`; its plan and decision checks come first.
      if (!in.title) return err(forward_refusal("title is required"));
      if (!in.content) return err(forward_refusal("content is required"));
      return written(SessionCaptureInput{in.workspace_id, in.project_id,
                                         std::optional<std::string>(default_capture_event_type(in.event_type)), *in.title,
                                         *in.content, in.importance, in.tags.items, in.session_id,
                                         in.provenance, in.code_refs});
  }
  return nlohmann::json::object();
}

ToolOutcome tool_not_built(std::string_view name) {
  return err(types::ClientError(
      types::ClientError::Tool{"`" + std::string(name) + "` is not available in this build"}));
}

ToolOutcome call_forward_target(ForwardTarget target, const SessionInput& input,
                                const ForwardTargetDeps& deps, const ForwardTargetMaker& make) {
  auto arguments = forward_arguments(target, input);
  if (!arguments) return err(std::move(arguments).error());
  const ToolHandle tool = make(target, deps);
  if (!tool) return tool_not_built("session");
  return tool->call(std::move(*arguments));
}

ToolOutcome forward_session_action(ForwardTarget target, const SessionInput& input,
                                   const ForwardTargetDeps& deps, const ForwardTargetMaker& make) {
  return replace_access_drift(target, input, call_forward_target(target, input, deps, make));
}

ToolOutcome replace_access_drift(ForwardTarget target, const SessionInput& input,
                                 ToolOutcome outcome) {
  if (outcome.ok()) return outcome;
  const auto label = drift_label(target);
  if (!label || !is_access_drift_error(outcome.error())) return outcome;
  return empty_result_with_access_drift_notice(*label,
                                               types::Uuid::parse_optional(input.workspace_id));
}

}  // namespace qx::tools
