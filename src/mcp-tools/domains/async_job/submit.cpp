// Submission: the input checked in a fixed order, the workspace resolved,
// one submit to the acceleration provider when there is one (else the
// product layer's), and the receipt with its job id.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-session/manager.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/domains/async_job/call.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/execution.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// The word is trimmed and lowercased before the lookup, so " Decisions " is taken as decisions. A
// blank collection and an unknown one get different refusals, and the unknown word is quoted back
// in lowercase.
Result<JobCollection, types::ClientError> submit_collection(
    const std::optional<std::string>& collection, JobKind kind) {
  const std::string_view trimmed = collection ? types::trim_white_space(*collection) : "";
  if (trimmed.empty()) {
    return err(job_validation(
        fmt::format("async_job({}) requires `collection` (one of: transcripts, decisions, "
                    "lessons, docs)",
                    kind == JobKind::Export ? "submit_export" : "submit_aggregate")));
  }
  const std::string word = types::ascii_lowercase(trimmed);
  if (auto found = search_collection_from_name(word)) return *found;
  return err(job_validation("async_job: unknown collection `" + word +
                            "`. Valid: transcripts, decisions, lessons, docs, qa_questions, "
                            "qa_answers, qa_kb_items"));
}

// Two levels of result: the outer one tells a refused id from an accepted one, the optional inside
// it whether there is a project at all.
Result<std::optional<types::Uuid>, types::ClientError> submit_project(
    const std::optional<std::string>& project_id) {
  return parse_trimmed_project_uuid(project_id, "async_job");
}

// The job id appears twice, the second time inside a ready-made poll call that the agent can
// repeat as it stands.
std::string submit_receipt_text(const JobReplyStyle& style, JobKind kind,
                                const std::string& job_id, std::uint64_t elapsed) {
  return fmt::format(
      "{} submitted {} job `{}` ({}ms). Poll with async_job(action=\"poll\", job_id=\"{}\").",
      style.prefix, job_kind_word(kind), job_id, elapsed, job_id);
}

// Holds what both providers' receipts share; the acceleration path adds its estimate and marker
// afterwards.
json submit_receipt_value(const JobReplyStyle& style, const std::string& job_id, JobKind kind,
                          const types::Timestamp& submitted_at, std::uint64_t elapsed) {
  json out = job_reply_base(style);
  out["job_id"] = job_id;
  out["kind"] = job_kind_word(kind);
  out["submitted_at"] = job_time_text(submitted_at);
  out["elapsed_ms"] = elapsed;
  out["origin"] = style.stage;
  return out;
}

}  // namespace

// The checks run as providers, workspace, collection, project, and the first failure ends the
// call: with neither a workspace nor a collection, only the workspace is reported. At most one
// submit is made, so a failed one is not tried again on the other provider.
ToolOutcome submit_job_action(const AsyncJobToolHandles& handles, const VexalJobInput& input,
                              JobKind kind) {
  const auto acceleration = handles.acceleration->job_provider();
  const auto product = handles.product->async_job_provider();
  // Comes before any look at the input, so without a provider even a call with a bad collection
  // gets the disabled reply.
  if (!acceleration && !product) return jobs_disabled_reply(handles);

  // The session manager may be null, and then only the input's own text can supply the workspace.
  const auto workspace =
      workspace_from_text_or_session(input.workspace_id, handles.sessions.get());
  if (!workspace) return err(job_validation("async_job: submit requires a resolved workspace_id"));
  auto collection = submit_collection(input.collection, kind);
  if (!collection) return err(std::move(collection).error());
  // An absent filter or options becomes JSON null, so the provider gets a value for both either
  // way.
  json filter = types::json_or_null(input.filter);
  json options = types::json_or_null(input.options);
  auto project = submit_project(input.project_id);
  if (!project) return err(std::move(project).error());

  // Acceleration wins when both providers exist. Each path through this block returns, so the
  // filter and options moved from here are never used again below.
  if (acceleration) {
    const JobReplyStyle& style = ACCELERATION_JOB_STYLE;
    const auto start = std::chrono::steady_clock::now();
    // Filled by position, so this list must follow the member order of AccelerationJobSpec. It
    // carries the collection as a word, where the product spec takes the enum value.
    AccelerationJobSpec spec{std::string(search_collection_name(*collection)),
                             std::move(filter),
                             std::move(options),
                             *workspace,
                             kind,
                             *project};
    auto receipt = acceleration->submit_job(spec);
    const std::uint64_t elapsed = elapsed_millis(std::chrono::steady_clock::now() - start);
    // The failure is logged and also returned as a normal reply, with the same text in both.
    if (!receipt) {
      std::string shown;
      types::fmt_job_provider_error(receipt.error(), shown);
      spdlog::warn("acceleration-jobs: submit_job failed error={}", shown);
      return tool_result_from_text_and_json(fmt::format("{} submit failed: {}", style.prefix, shown),
                                            job_error_reply_value(style, shown));
    }
    // Id, kind and submission time are the receipt's, not the request's, so the reply shows what
    // the provider says it accepted.
    json value =
        submit_receipt_value(style, receipt->job_id, receipt->kind, receipt->submitted_at, elapsed);
    value["estimated_total"] =
        receipt->estimated_total ? json(*receipt->estimated_total) : json(nullptr);
    value["marker"] = style.prefix;
    return tool_result_from_text_and_json(
        submit_receipt_text(style, receipt->kind, receipt->job_id, elapsed), std::move(value));
  }

  // Reached only without an acceleration provider, and the first check then guarantees that
  // `product` is not null.
  const JobReplyStyle& style = PRODUCT_JOB_STYLE;
  const auto start = std::chrono::steady_clock::now();
  // Also filled by position, in an order different from the acceleration spec: the collection
  // follows the workspace and the kind comes last.
  AsyncJobSpec spec{std::move(filter), std::move(options), *workspace, *collection, *project, kind};
  auto receipt = product->submit_job(spec);
  const std::uint64_t elapsed = elapsed_millis(std::chrono::steady_clock::now() - start);
  if (!receipt) {
    std::string shown;
    types::fmt_async_job_error(receipt.error(), shown);
    spdlog::warn("vexal-functions: submit_job failed error={}", shown);
    return tool_result_from_text_and_json(fmt::format("{} submit failed: {}", style.prefix, shown),
                                          job_error_reply_value(style, shown));
  }
  return tool_result_from_text_and_json(
      submit_receipt_text(style, receipt->kind, receipt->job_id, elapsed),
      submit_receipt_value(style, receipt->job_id, receipt->kind, receipt->submitted_at, elapsed));
}

}  // namespace qx::tools
