/*
 * Prepares a guided reply for sending. Hybrid search results can be recast as a degraded guided
 * record, and free-text reasons are reduced to fixed codes. A finished tool result can be marked
 * when the checkout scope is unconfirmed. The last step fits the primary reply on a blocking
 * worker and turns to the fallback reply when the worker fails or the deadline passes. Both
 * replies are passed in ready-made, so nothing has to be searched or rendered once time is short.
 */
#include "mcp-tools/domains/search/guided/guided_finalize.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::array<std::string_view, 4> kRecoveryReasons = {
    "parse_error", "provider_error", "navigator_timeout", "validation_rejected"};

// These become metric label values, so the set stays small and fixed. "api_unknown" is not listed
// because text that matches no entry already ends up as it.
constexpr std::array<std::string_view, 10> kDegradedReasons = {
    "parse_error",        "zero_evidence",       "provider_error",
    "api_unspecified",    "navigator_timeout",   "end_to_end_timeout",
    "transport_fallback", "validation_rejected", "code_retrieval_error",
    "code_retrieval_timeout"};

constexpr std::string_view kUnconfirmedCheckoutNote =
    "[CHECKOUT_SCOPE] Search used canonical project evidence, but the MCP could not derive an "
    "exact active-checkout locator. Do not infer that uncommitted worktree changes were included.";

// Returns the table's own entry, not the caller's text, so the view stays valid after the string
// that was looked up is gone.
template <std::size_t N>
std::optional<std::string_view> kept_reason_code(const std::array<std::string_view, N>& codes,
                                          std::string_view text) {
  for (std::string_view code : codes) {
    if (code == text) return code;
  }
  return std::nullopt;
}

// The pointer borrows from `metadata` and is null for a value that is not an object or lacks the
// key. A member that holds JSON null still gives a pointer, so callers check the type as well.
const nlohmann::json* hybrid_metadata_member(const types::JsonValue& metadata, std::string_view key) {
  const nlohmann::json& value = metadata.get();
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Accepts JSON integers only: 12 is taken, while 12.0 and "12" give none. An unsigned value beyond
// the signed 64-bit range also gives none instead of wrapping to a negative line number.
std::optional<std::int64_t> hybrid_metadata_integer(const types::JsonValue& metadata,
                                             std::string_view key) {
  const nlohmann::json* value = hybrid_metadata_member(metadata, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}


}  // namespace

client::GuidedSearchApiResponse guided_reply_from_hybrid(
    client::SearchResponse hybrid, std::string_view query,
    std::optional<types::Uuid> workspace_id, std::optional<types::Uuid> project_id) {
  client::GuidedSearchApiResponse reply;
  for (client::SearchResult& result : hybrid.results) {
    // The first field that is set decides, in the order file path, location, breadcrumb. A blank
    // one drops the row; the later fields are not tried. The pointer refers into `result`, which
    // lets the text be moved out below.
    std::optional<std::string>* path = result.file_path    ? &result.file_path
                                       : result.location   ? &result.location
                                       : result.breadcrumb ? &result.breadcrumb
                                                           : nullptr;
    if (path == nullptr || types::trim_white_space(**path).empty()) continue;
    const types::JsonValue no_metadata;
    const types::JsonValue& metadata = result.metadata ? *result.metadata : no_metadata;
    client::GuidedSearchRawResult row;
    row.file_path = std::move(**path);
    row.start_line = result.start_line ? *result.start_line
                                       : hybrid_metadata_integer(metadata, "start_line").value_or(0);
    // A row without an end line becomes a single-line range: start 40 gives 40 to 40, and a row
    // with no line data gives 0 to 0.
    row.end_line = hybrid_metadata_integer(metadata, "end_line").value_or(row.start_line);
    if (result.content) {
      row.snippet = std::move(*result.content);
    } else if (const nlohmann::json* snippet = hybrid_metadata_member(metadata, "snippet");
               snippet != nullptr && snippet->is_string()) {
      row.snippet = snippet->get<std::string>();
    }
    row.language = result.language.value_or("");
    row.source_type = result.origin.value_or("hybrid_fallback");
    reply.results.push_back(std::move(row));
  }
  // The hybrid response has one time figure, which serves as the total, guidance and retrieval
  // latency; the navigator did not run, so its share is 0.
  const std::int64_t latency = hybrid.query_time_ms.value_or(0);
  reply.query = std::string(query);
  reply.degraded = true;
  reply.degradation_reason = std::string("transport_fallback");
  reply.total_latency_ms = latency;
  reply.guidance_latency_ms = latency;
  reply.retrieval_latency_ms = latency;
  reply.navigator_latency_ms = 0;
  // Counted after the loop, so results skipped for lack of a path are not included.
  reply.code_evidence_count = reply.results.size();
  reply.memory_evidence_count = 0;
  reply.checkout_scope = std::move(hybrid.checkout_scope);
  reply.workspace_id = workspace_id;
  reply.project_id = project_id;
  return reply;
}

// Text of white space alone counts as no reason. " parse_error " gives "parse_error", while
// "timeout" gives "api_unknown".
std::optional<std::string_view> canonical_guidance_recovery_reason(
    const std::optional<std::string>& reason) {
  if (!reason) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*reason);
  if (trimmed.empty()) return std::nullopt;
  if (auto code = kept_reason_code(kRecoveryReasons, trimmed)) return code;
  return std::string_view("api_unknown");
}

// Compares without trimming, unlike the recovery reason: " parse_error" with its leading space
// gives "api_unknown".
std::string_view degraded_metric_reason(const std::optional<std::string>& reason) {
  if (!reason) return "api_unspecified";
  if (auto code = kept_reason_code(kDegradedReasons, *reason)) return *code;
  return "api_unknown";
}

types::ToolResult mark_checkout_scope_unconfirmed(types::ToolResult result) {
  // Null both for empty content and for a first item that is not text. In the second case the note
  // goes to the end, and the existing items keep their places.
  auto* first = result.content.empty()
                    ? nullptr
                    : std::get_if<types::ContentItem::Text>(&result.content.front().item);
  if (first != nullptr) {
    first->text += "\n\n";
    first->text += kUnconfirmedCheckoutNote;
  } else {
    result.content.push_back(types::ContentItem::text(std::string(kUnconfirmedCheckoutNote)));
  }
  if (result.structured_content && result.structured_content->get().is_object()) {
    nlohmann::json& structured = result.structured_content->get();
    structured["checkout_scope_unconfirmed"] = true;
    structured["checkout_scope_reason"] = "checkout_routing_scope_unavailable";
  }
  return result;
}

// `fit` may run in two threads at once: after a time-out the worker can still be fitting `primary`
// while this thread fits `fallback`. Any state the fitter shares must allow that.
types::ToolResult guided_search_finalization_worker(types::ToolResult primary,
                                                    types::ToolResult fallback,
                                                    const SearchResultFitter& fit,
                                                    types::Deadline deadline,
                                                    std::chrono::milliseconds handler_budget) {
  // With no time left the worker is not started, since its result could not be waited for.
  if (deadline.expired() || deadline.remaining() == types::Deadline::Clock::duration::zero()) {
    return fit(std::move(fallback));
  }
  types::Runtime* runtime = types::Runtime::current();
  if (runtime == nullptr) {
    // No blocking pool to hand the work to: fit here, still bounded by the
    // fitter's own rules.
    return fit(std::move(primary));
  }
  // The fitter is copied and the reply moved into the task, so a worker that outlives this call
  // refers to nothing in its frame.
  auto worker = runtime->spawn_blocking(
      [fit, primary = std::move(primary)]() mutable { return fit(std::move(primary)); });
  try {
    // An empty result means the deadline came first; control then leaves the try block and reaches
    // the detach below.
    if (auto fitted = worker.join_for(deadline)) return std::move(*fitted);
  } catch (const std::exception& e) {
    // A fitter that throws on the worker surfaces here, and the fallback gets its own attempt. If
    // that one throws too, the exception goes to the caller.
    spdlog::warn("guided search finalization worker failed error={}", e.what());
    return fit(std::move(fallback));
  } catch (...) {
    spdlog::warn("guided search finalization worker failed error={}", "unknown failure");
    return fit(std::move(fallback));
  }
  // The worker may still be running; its late result is dropped.
  worker.detach();
  spdlog::warn("guided search finalization exhausted the single handler deadline timeout_ms={}",
               handler_budget.count());
  return fit(std::move(fallback));
}

}  // namespace qx::tools
