/*
 * Declares the async_job tool as a compile-time record, derives its definition and input schema
 * from that record, and sends a decoded call to the submit, poll or result function by its action
 * text. Tool objects are meant to come from make_async_job_tool, which puts disabled layers in
 * place of null ones, because the routing and disabled-reply helpers dereference both handles. The
 * remaining helpers build the common parts of replies, so that successes, errors and times keep
 * one shape.
 */
#include "mcp-tools/domains/async_job/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/layer_status.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

constexpr DisplayTitles kAsyncJobToolTitles{"Running Quorvelantrix async job",
                                            "Quorvelantrix async job complete"};

// One set of flags covers the whole tool, so a plain poll carries the same confirmation flag as a
// submit.
constexpr Annotations kAsyncJobAnnotations{
    .requires_confirmation = true, .long_running = true, .open_world = true};

constexpr std::string_view kAsyncJobToolDescription =
    "Submit, poll, and page results from long-running async jobs over the caller's memory data "
    "(transcripts / decisions / lessons / docs). Use when a synchronous list / aggregate would "
    "time out or return more rows than the caller can stream. Actions: submit_export, "
    "submit_aggregate, poll, result. Submit returns a `job_id` immediately; poll reports status "
    "/ progress; result pages records once status=completed. Available on hosted/remote "
    "deployments only.";

}  // namespace

// The record points at kAsyncJobToolTitles and at a record_of instantiation instead of holding
// their contents; both have static lifetime, which lets the whole declaration be a constant
// expression. The extern declaration in the header gives this constexpr object external linkage.
constexpr ToolDeclaration ASYNC_JOB_TOOL{
    .name = "async_job",
    .title = "Async export jobs",
    .description = kAsyncJobToolDescription,
    .category = ToolCategory::Utility,
    .annotations = kAsyncJobAnnotations,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard, .consolidated = true},
              .titles = &kAsyncJobToolTitles,
              .second_name = "vexal_job"},
    .input = &types::json::record_of<VexalJobInput>,
    .schema_description = "Submit, poll, and page long-running async export / aggregate jobs "
                          "over the caller's memory data.",
};

const ToolDefinition& async_job_definition() {
  static const ToolDefinition definition = definition_of(ASYNC_JOB_TOOL);
  return definition;
}

nlohmann::json async_job_input_schema() {
  return input_schema_of(types::json::record_of<VexalJobInput>(),
                         ASYNC_JOB_TOOL.schema_description);
}

types::ClientError job_validation(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

// Without an acceleration provider the product layer owns every id, even a UUID. With one, a UUID
// goes to acceleration, and any other text goes to the product layer if that has a provider.
JobOwner route_job_id(const AsyncJobToolHandles& handles, std::string_view job_id) {
  if (!handles.acceleration->job_provider()) return JobOwner::Product;
  if (types::Uuid::parse(job_id)) return JobOwner::Acceleration;
  if (!handles.product->async_job_provider()) return JobOwner::Acceleration;
  return JobOwner::Product;
}

// The text follows the first enabled layer, acceleration before product. The structured half is
// the same in all three cases, with an empty results array that a reader can iterate without
// testing for the member.
types::ToolResult jobs_disabled_reply(const AsyncJobToolHandles& handles) {
  std::string text;
  if (handles.acceleration->is_enabled()) {
    text = "[ACCELERATION_JOB] disabled (job provider unavailable for this deployment)";
  } else if (handles.product->is_enabled()) {
    text = "[JOB] disabled (async job provider unavailable for this deployment)";
  } else {
    text =
        "[ACCELERATION_JOB] disabled (this deployment does not include async export jobs; only "
        "available on hosted/remote deployments)";
  }
  nlohmann::json structured = {{"available", false},
                               {"marker", "[ACCELERATION_JOB]"},
                               {"results", nlohmann::json::array()},
                               {"stages_used", nlohmann::json::array({"acceleration_jobs"})}};
  return tool_result_from_text_and_json(std::move(text), std::move(structured));
}

nlohmann::json job_reply_base(const JobReplyStyle& style) {
  return {{"stages_used", nlohmann::json::array({style.stage})}, {"available", true}};
}

// `available` stays true here: the failure shows in `error`, whereas jobs_disabled_reply sets
// `available` to false.
nlohmann::json job_error_reply_value(const JobReplyStyle& style, const std::string& shown) {
  nlohmann::json out = job_reply_base(style);
  out["error"] = shown;
  return out;
}

std::string job_time_text(const types::Timestamp& t) {
  return t.to_rfc3339(types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
}

// Actions are compared byte for byte, so "Poll" or "poll " ends in the validation error.
ToolOutcome AsyncJobTool::operator()(const VexalJobInput& input, ToolContext&) const {
  if (input.action == "submit_export") return submit_job_action(handles, input, JobKind::Export);
  if (input.action == "submit_aggregate") {
    return submit_job_action(handles, input, JobKind::Aggregate);
  }
  if (input.action == "poll") return poll_job_action(handles, input);
  if (input.action == "result") return job_result_action(handles, input);
  return err(job_validation("async_job: unknown action `" + input.action +
                            "`. Valid: submit_export, submit_aggregate, poll, result"));
}

std::shared_ptr<BoundTool> make_async_job_tool(AsyncJobToolHandles handles) {
  if (!handles.product) handles.product = disabled_vexal_layer();
  if (!handles.acceleration) handles.acceleration = new_noop_layer<NoopAccelerationLayer>();
  return bind_tool<VexalJobInput>(ASYNC_JOB_TOOL, AsyncJobTool{std::move(handles)});
}

}  // namespace qx::tools
