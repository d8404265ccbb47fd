// The status poll and the result pages. Both ask the provider that owns
// the job id; the result pages only a completed job, the caller carrying
// the cursor from one page to the next.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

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

// Applies only when the call gives no limit; a given one, 0 included, reaches the provider as it
// is.
constexpr std::uint64_t kJobPageDefaultLimit = 50;

// Gives one line without indentation. The replace handler turns invalid UTF-8 into the replacement
// character, where the default handler would throw and lose the whole reply.
std::string job_compact_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// What differs between the two providers: their error kind and the form
// of a status's failure.
struct AccelerationJobSide {
  using Provider = AccelerationJobProvider;
  using Status = AccelerationJobStatus;
  // The shared templates read the stage, prefix and marker flag through this name, so they need no
  // test of which provider they serve.
  static constexpr const JobReplyStyle& style = ACCELERATION_JOB_STYLE;
  static std::string shown(const types::JobProviderError& e) {
    std::string out;
    types::fmt_job_provider_error(e, out);
    return out;
  }
  // The provider's error stays whole JSON, object or string; without one the key still appears, as
  // null.
  static json error_value(const Status& s) { return s.error ? s.error->get() : json(nullptr); }
  // A JSON string keeps its quotes.
  static std::string failure_text(const Status& s) {
    return s.error ? job_compact_json(s.error->get()) : std::string("(no error message)");
  }
};

struct ProductJobSide {
  using Provider = AsyncJobProvider;
  using Status = AsyncJobStatus;
  static constexpr const JobReplyStyle& style = PRODUCT_JOB_STYLE;
  static std::string shown(const types::AsyncJobError& e) {
    std::string out;
    types::fmt_async_job_error(e, out);
    return out;
  }
  static json error_value(const Status& s) { return s.error ? json(*s.error) : json(nullptr); }
  // The error is plain text here and goes into the sentence bare: disk full reads as `failed: disk
  // full`, where the acceleration side would show it in quotes.
  static std::string failure_text(const Status& s) {
    return s.error ? *s.error : std::string("(no error message)");
  }
};

// An absent id and a blank one both come out empty, and the two actions refuse that before they
// look for a provider.
std::string job_trimmed_id(const VexalJobInput& input) {
  return input.job_id ? std::string(types::trim_white_space(*input.job_id)) : std::string();
}

// " 45.7%": the fraction as a percentage held to 0..100; nothing without a
// finite fraction.
std::string job_progress_suffix(const std::optional<double>& progress) {
  // NaN has to be stopped here, since it compares false with both bounds and would pass through
  // the clamp. A fraction of 0.457 gives " 45.7%" and 1.2 gives " 100.0%". The leading space
  // belongs to the suffix, so the sentence has no gap when there is none.
  if (!progress || !std::isfinite(*progress)) return {};
  return fmt::format(" {:.1f}%", std::clamp(*progress * 100.0, 0.0, 100.0));
}

// Makes one status call and builds the reply from it. A provider error becomes a normal reply with
// the error's text, not an `err`, so the agent can read what went wrong.
template <class Side>
ToolOutcome job_poll_with(typename Side::Provider& provider, const std::string& job_id) {
  const JobReplyStyle& style = Side::style;
  // The steady clock keeps the elapsed time right even if the system time is changed during the
  // call.
  const auto start = std::chrono::steady_clock::now();
  auto status = provider.job_status(job_id);
  const std::uint64_t elapsed = elapsed_millis(std::chrono::steady_clock::now() - start);
  if (!status) {
    const std::string shown = Side::shown(status.error());
    return tool_result_from_text_and_json(fmt::format("{} poll failed: {}", style.prefix, shown),
                                          job_error_reply_value(style, shown));
  }
  const typename Side::Status& s = *status;
  json value = job_reply_base(style);
  value["job_id"] = s.job_id;
  value["kind"] = job_kind_word(s.kind);
  value["status"] = job_state_word(s.status);
  value["is_terminal"] = job_state_is_terminal(s.status);
  // The value holds the fraction as the provider gave it, 0.457, while the sentence below shows it
  // as 45.7%. Absent members are written as null, so a reader finds the same keys in each
  // successful poll.
  value["progress"] = types::json_or_null(s.progress);
  value["record_count"] = types::json_or_null(s.record_count);
  value["submitted_at"] = job_time_text(s.submitted_at);
  value["started_at"] = types::json_or_null(s.started_at, job_time_text);
  value["completed_at"] = types::json_or_null(s.completed_at, job_time_text);
  value["error"] = Side::error_value(s);
  value["elapsed_ms"] = elapsed;
  value["origin"] = style.stage;
  if (style.marked) value["marker"] = style.prefix;
  return tool_result_from_text_and_json(
      fmt::format("{} job `{}` is {}{} ({}ms)", style.prefix, s.job_id, job_state_word(s.status),
                  job_progress_suffix(s.progress), elapsed),
      std::move(value));
}

// The records key of a reply that pages nothing: the acceleration side's
// `records` and marker, the product side's `results`.
void job_add_no_records(const JobReplyStyle& style, json& value) {
  if (style.marked) {
    value["records"] = json::array();
    value["marker"] = style.prefix;
  } else {
    value["results"] = json::array();
  }
}

// Asks for the status first and lets it decide: pending or running gives an empty reply, failed
// gives the job's error, and only a completed job goes on to fetch_page. A page therefore costs
// two provider calls, of which only the second is timed.
template <class Side>
ToolOutcome job_result_with(typename Side::Provider& provider, const std::string& job_id,
                            const VexalJobInput& input) {
  const JobReplyStyle& style = Side::style;
  auto status = provider.job_status(job_id);
  if (!status) {
    const std::string shown = Side::shown(status.error());
    return tool_result_from_text_and_json(fmt::format("{} result failed: {}", style.prefix, shown),
                                          job_error_reply_value(style, shown));
  }
  const typename Side::Status& s = *status;
  // An unfinished job is a normal reply that asks for another poll; fetch_page is not called for
  // it.
  if (s.status == JobState::Pending || s.status == JobState::Running) {
    json value = job_reply_base(style);
    value["job_id"] = s.job_id;
    value["status"] = job_state_word(s.status);
    value["is_terminal"] = false;
    value["progress"] = types::json_or_null(s.progress);
    job_add_no_records(style, value);
    return tool_result_from_text_and_json(
        fmt::format("{} job `{}` not yet complete (status: {}). Poll again in a few seconds.",
                    style.prefix, s.job_id, job_state_word(s.status)),
        std::move(value));
  }
  if (s.status == JobState::Failed) {
    json value = job_reply_base(style);
    value["job_id"] = s.job_id;
    value["status"] = "failed";
    value["is_terminal"] = true;
    value["error"] = Side::error_value(s);
    job_add_no_records(style, value);
    return tool_result_from_text_and_json(
        fmt::format("{} job `{}` failed: {}", style.prefix, s.job_id, Side::failure_text(s)),
        std::move(value));
  }

  // The page size is the provider's to bound.
  const std::uint64_t limit = input.limit.value_or(kJobPageDefaultLimit);
  // Pending, running and failed have all returned by now, which is why the reply below can write
  // "completed" as a fixed word. A new JobState would need its own branch above, or it would be
  // paged as a finished job.
  const auto start = std::chrono::steady_clock::now();
  auto page = provider.fetch_page(job_id, input.cursor, limit);
  const std::uint64_t elapsed = elapsed_millis(std::chrono::steady_clock::now() - start);
  if (!page) {
    const std::string shown = Side::shown(page.error());
    return tool_result_from_text_and_json(
        fmt::format("{} result fetch failed: {}", style.prefix, shown),
        job_error_reply_value(style, shown));
  }
  const std::uint64_t count = page->records.size();
  // The seq just past this page: 50 records starting at 100 give 150, which is the cursor for the
  // next call.
  const std::uint64_t next = page->seq_start + count;
  json records = json::array();
  // Read nothing from the page's records after this loop, as take() may leave them empty; the
  // count was read beforehand.
  for (types::JsonValue& record : page->records) records.push_back(record.take());
  json value = job_reply_base(style);
  value["job_id"] = page->job_id;
  value["status"] = "completed";
  value["is_terminal"] = true;
  value["seq_start"] = page->seq_start;
  value["records"] = std::move(records);
  value["has_more"] = page->has_more;
  // Null tells the caller to stop, even though `next` has a value on the last page too.
  value["next_cursor"] = page->has_more ? json(next) : json(nullptr);
  value["elapsed_ms"] = elapsed;
  value["origin"] = style.stage;
  if (style.marked) value["marker"] = style.prefix;
  // The second number of the range is exclusive: records 100 to 149 read "page seq 100-150". On
  // the last page both the "more pages" words and the cursor drop out.
  return tool_result_from_text_and_json(
      fmt::format("{} page seq {}-{} ({} records, {}{}{}ms)", style.prefix, page->seq_start, next,
                  count, page->has_more ? "more pages, " : "",
                  page->has_more ? fmt::format("next cursor={}, ", next) : std::string(),
                  elapsed),
      std::move(value));
}

// Runs `work` on the provider that owns the job id, or answers with the
// disabled reply when that provider is missing.
template <class Work>
ToolOutcome job_on_owner(const AsyncJobToolHandles& handles, const std::string& job_id,
                         Work&& work) {
  // Routing names only a layer and does not hand over its provider, so each branch fetches the
  // pointer and checks it before use.
  if (route_job_id(handles, job_id) == JobOwner::Acceleration) {
    const auto provider = handles.acceleration->job_provider();
    if (!provider) return jobs_disabled_reply(handles);
    // The side object is empty and carries only its type. The callers' generic lambdas read it
    // with decltype to choose the template, so one lambda serves both providers.
    return work(AccelerationJobSide{}, *provider);
  }
  const auto provider = handles.product->async_job_provider();
  if (!provider) return jobs_disabled_reply(handles);
  return work(ProductJobSide{}, *provider);
}

}  // namespace

// A missing job id is an `err`, whereas a missing provider or a provider's failure comes back as a
// normal reply.
ToolOutcome poll_job_action(const AsyncJobToolHandles& handles, const VexalJobInput& input) {
  const std::string job_id = job_trimmed_id(input);
  if (job_id.empty()) return err(job_validation("async_job(action=\"poll\") requires `job_id`"));
  return job_on_owner(handles, job_id, [&](auto side, auto& provider) {
    return job_poll_with<decltype(side)>(provider, job_id);
  });
}

// Unlike the poll, this passes the whole input on, because the cursor and the limit are read only
// once the job proves complete.
ToolOutcome job_result_action(const AsyncJobToolHandles& handles, const VexalJobInput& input) {
  const std::string job_id = job_trimmed_id(input);
  if (job_id.empty()) return err(job_validation("async_job(action=\"result\") requires `job_id`"));
  return job_on_owner(handles, job_id, [&](auto side, auto& provider) {
    return job_result_with<decltype(side)>(provider, job_id, input);
  });
}

// Two-way test: a kind added to the enum would read as "memory_aggregate" until it gets a case
// here.
std::string_view job_kind_word(JobKind kind) {
  return kind == JobKind::Export ? "memory_export" : "memory_aggregate";
}

std::string_view job_state_word(JobState state) {
  switch (state) {
    case JobState::Pending:
      return "pending";
    case JobState::Running:
      return "running";
    case JobState::Completed:
      return "completed";
    case JobState::Failed:
      return "failed";
  }
  // Reached only by a value outside the four enumerators. With no default label in the switch, a
  // compiler can warn when a new state has no word.
  return "pending";
}

}  // namespace qx::tools
