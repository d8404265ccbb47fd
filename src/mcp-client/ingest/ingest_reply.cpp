/*
 * Turns the JSON the service sends back into typed results, checking member types before reading
 * them, so malformed JSON values lead to an error or a fallback. An upload reply goes through the
 * strictest path: reported failures are refused first, then the commit flag, the job id and the
 * file count must agree before an acceptance is returned. Job polls and ingest summaries are read
 * leniently, with absent or mistyped members replaced by defaults. The functions share no state
 * and can be called in any order; the small member readers at the top hold the number and string
 * rules they have in common.
 */
#include "mcp-client/ingest/ingest_reply.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

using types::ClientError;
using types::Uuid;

namespace {

using Json = nlohmann::json;

// An integer within the signed 64-bit range.
std::optional<std::int64_t> signed_count(const Json& v) {
  // The unsigned case must come first: the library's is_number_integer is also true for unsigned
  // values, and reading one above the signed maximum as int64 would wrap it to a negative count.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Absent, non-integer and out-of-range members all come back empty, so callers using value_or(0)
// treat them as zero.
std::optional<std::int64_t> signed_count_member(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  return signed_count(*it);
}

// Unlike signed_count, this keeps the whole unsigned 64-bit range and yields nothing for a
// negative number.
std::optional<std::uint64_t> non_negative_member(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

// The pointer refers to the string inside `object`, so it is valid only while that value lives
// unchanged.
const std::string* reply_string(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// A member says something went wrong: true, a positive or non-integer
// number, visible text, a non-empty list or object.
bool signals_failure(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) {
    auto count = signed_count(v);
    // An empty count here means a fraction or an integer too large for int64, and both count as
    // failure: 0 and -1 pass, while 2 and even 0.0 signal one.
    return !count || *count > 0;
  }
  if (v.is_string()) return !types::trim_white_space(v.get_ref<const std::string&>()).empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

// Expects an object. The status word is matched without regard to ASCII case, so "PARTIAL" is a
// failure; an unlisted word decides nothing and the other members are still examined.
bool reports_failure(const Json& reply) {
  if (const auto* status = reply_string(reply, "status")) {
    const auto word = types::ascii_lowercase(*status);
    if (word == "error" || word == "failed" || word == "partial" || word == "incomplete") {
      return true;
    }
  }
  for (const char* name : {"errors", "failed_paths", "file_errors"}) {
    if (auto it = reply.find(name); it != reply.end() && signals_failure(*it)) return true;
  }
  return signed_count_member(reply, "files_failed").value_or(0) > 0;
}

ClientError refused(const char* text) { return ClientError::Validation{text}; }

}  // namespace

Result<FileIngestAcceptance, ClientError> validate_file_ingest_response(
    const Json& reply, const Uuid& project_id, std::vector<std::string> submitted_paths) {
  // Runs before `committed` is read, so a reply with committed=true and a non-empty "errors" list
  // is still refused.
  if (reply.is_object() && reports_failure(reply)) {
    return qx::err(refused(
        "File ingest response reported a partial or per-file failure; refusing to advance any "
        "local file hashes"));
  }
  auto committed = reply.is_object() ? reply.find("committed") : reply.end();
  if (!reply.is_object() || committed == reply.end() || !committed->is_boolean()) {
    return qx::err(refused(
        "File ingest response omitted required boolean `committed`; refusing to advance local "
        "index state"));
  }
  FileIngestAcceptance out;
  out.committed = committed->get<bool>();
  // A null job_id is treated like an absent one; any other non-string is an error.
  if (auto it = reply.find("job_id"); it != reply.end() && !it->is_null()) {
    if (!it->is_string()) {
      return qx::err(refused("File ingest response contained a non-string job_id"));
    }
    auto job = Uuid::parse(it->get_ref<const std::string&>());
    if (!job) return qx::err(refused("File ingest response contained an invalid job_id"));
    out.job_id = *job;
  }
  // Together with the next check this leaves exactly one of the two: committed without a job, or a
  // job without a commit.
  if (out.committed && out.job_id) {
    return qx::err(refused(
        "File ingest response claimed committed=true while also returning a queued job_id"));
  }
  if (!out.committed && !out.job_id) {
    return qx::err(
        refused("File ingest response claimed committed=false without a valid queued job_id"));
  }
  // For a queued job the count may be missing and stays 0; a committed reply must carry an integer
  // that fits int64.
  if (auto indexed = signed_count_member(reply, "files_indexed")) {
    if (*indexed < 0) {
      return qx::err(refused("File ingest response contained a negative files_indexed count"));
    }
    out.files_indexed = static_cast<std::uint64_t>(*indexed);
  } else if (out.committed) {
    return qx::err(refused("Committed file ingest response omitted files_indexed"));
  }
  if (const auto* url = reply_string(reply, "progress_url")) {
    out.progress_url = *url;
  } else if (out.job_id) {
    out.progress_url = fmt::format("/api/v1/projects/{}/ingest/jobs/{}", project_id.to_string(),
                                   out.job_id->to_string());
  }
  out.submitted_paths = std::move(submitted_paths);
  return out;
}

// Failure evidence outranks the status: "completed" with files_failed 2 is Failed. Here the lists
// count only as non-empty arrays. A missing or unlisted status gives Pending.
IngestJobOutcome classify_ingest_job_outcome(const Json& job) {
  std::string status = "unknown";
  if (const auto* word = reply_string(job, "status")) status = types::ascii_lowercase(*word);
  if (job.is_object()) {
    for (const char* name : {"files_failed", "failed_files", "failure_count"}) {
      if (signed_count_member(job, name).value_or(0) > 0) return IngestJobOutcome::Failed;
    }
    for (const char* name : {"failed_paths", "errors", "failures"}) {
      auto it = job.find(name);
      if (it != job.end() && it->is_array() && !it->empty()) return IngestJobOutcome::Failed;
    }
  }
  for (const char* word : {"failed", "failure", "canceled", "cancelled", "rejected"}) {
    if (status == word) return IngestJobOutcome::Failed;
  }
  for (const char* word : {"success", "complete", "completed", "succeeded"}) {
    if (status == word) return IngestJobOutcome::Succeeded;
  }
  return IngestJobOutcome::Pending;
}

bool ingest_committed_without_pending_jobs(const Json& summary) {
  if (!summary.is_object()) return false;
  auto committed = summary.find("committed");
  if (committed == summary.end() || !committed->is_boolean() || !committed->get<bool>()) {
    return false;
  }
  // An absent pending_jobs counts as zero, whereas a negative one is not zero and gives false.
  return signed_count_member(summary, "pending_jobs").value_or(0) == 0;
}

// A job that is not an object gives status "unknown", the default total, nothing processed and no
// error.
IngestJobProgress parse_ingest_job_progress(const Uuid& job_id, const Json& job,
                                            std::uint64_t default_total) {
  IngestJobProgress out;
  const auto* status = reply_string(job, "status");
  out.status = status ? *status : "unknown";
  const auto* phase_text = reply_string(job, "phase");
  const std::string phase = phase_text ? *phase_text : out.status;
  const bool object = job.is_object();
  out.files_total =
      (object ? non_negative_member(job, "files_total") : std::nullopt).value_or(default_total);
  const bool ended = out.status == "failed" || out.status == "canceled" ||
                     out.status == "completed" || out.status == "cancelled";
  if (auto processed = object ? non_negative_member(job, "files_processed") : std::nullopt) {
    out.files_processed = *processed;
  } else {
    // Without a processed count, an ended job is shown as full and others as not begun: with a
    // total of 12, "completed" gives 12 and "running" gives 0.
    out.files_processed = ended ? out.files_total : 0;
  }
  // The service's own message is kept whatever the status; the composed text is used only for
  // failed or cancelled jobs, naming the status again when no phase was given.
  if (const auto* message = reply_string(job, "error_message")) {
    out.error = *message;
  } else if (out.status == "failed" || out.status == "canceled" || out.status == "cancelled") {
    out.error = fmt::format("ingest job {} terminated with status {} during {}",
                            job_id.to_string(), out.status, phase);
  }
  return out;
}

}  // namespace qx::client
