/*
 * Turns a change set into upload requests and a tally of what came back. The walk at the bottom
 * gathers entries into batches and passes each through the `IngestBatchUploader` interface, whose
 * default leads to the splitting sender at the top. The two levels treat failure differently:
 * inside one upload call an error discards the pieces already accepted, while the walk counts the
 * failed batch and moves on to the next. Deleted paths are handed over a single time at each
 * level, so splitting or batching does not repeat them.
 */
#include "mcp-client/calls/ingest_upload.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-client/ingest/ingest_entries.hpp"

namespace qx::client {

using types::ClientError;
using types::JsonValue;
using types::Uuid;

namespace {

// A work item of one upload call: a run of the caller's entries.
struct UploadItem {
  // A view of the caller's entries; splitting only narrows it, so the caller's storage must
  // outlive the call.
  std::span<const JsonValue> files;
  std::optional<std::vector<std::string>> deleted_paths;
};

// `get` yields null for any other kind of error, so a timeout or a refusal with another status is
// not answered by splitting.
bool payload_too_large(const ClientError& error) {
  const auto* http = error.get<ClientError::Http>();
  return http != nullptr && http->status == 413;
}

Result<std::vector<FileIngestAcceptance>, ClientError> send_with_splits(const McpClient& client,
                                                                        const IngestUpload& upload) {
  // Last in, first out: each split pushes its second half before its first, which keeps the
  // sending order equal to the entry order.
  std::vector<UploadItem> stack;
  stack.push_back({upload.files, upload.deleted_paths});
  std::vector<FileIngestAcceptance> accepted;

  RequestOptions options;
  options.timeout = std::chrono::seconds(60);
  options.log_body = false;
  options.body_holds_read_files = true;
  // A batch that went out in full before its run was stopped may still be
  // taken: a forget waits for its answer, so none lands after the forget.
  options.answered_once_sent = true;
  HttpHeaders headers;
  if (upload.background) headers.emplace_back("x-quorvelantrix-background", "true");
  if (upload.origin) headers.emplace_back("x-quorvelantrix-ingest-origin", *upload.origin);
  if (upload.wait_committed) headers.emplace_back("x-quorvelantrix-ingest-wait", "committed");
  if (!headers.empty()) options.extra_headers = std::move(headers);
  const CheckoutProvenance* provenance = upload.guard != nullptr ? &upload.guard->provenance : nullptr;
  const std::string path = "/projects/" + upload.project_id.to_string() + "/files/ingest";

  while (!stack.empty()) {
    UploadItem item = std::move(stack.back());
    stack.pop_back();
    // Gathered per item, so after a split each reply is validated against just the paths that its
    // own request carried. An entry without a string "path" is still sent but not listed.
    std::vector<std::string> paths;
    for (const auto& entry : item.files) {
      const auto& e = entry.get();
      if (!e.is_object()) continue;
      auto it = e.find("path");
      if (it != e.end() && it->is_string()) paths.push_back(it->get<std::string>());
    }
    // Only the text is sent: the body names no workspace of its own, and
    // its debug line gives the size alone.
    auto reply = client.request<JsonValue>(
        "POST", path,
        OutgoingBody::with_text(write_ingest_request_body(
            upload.workspace_id, item.files, item.deleted_paths, provenance, upload.reroot)),
        options);
    if (reply) {
      auto result = validate_file_ingest_response(reply->get(), upload.project_id, std::move(paths));
      if (!result) return qx::err(std::move(result).error());
      accepted.push_back(std::move(result).value());
      continue;
    }
    // Ends the whole call: pieces still on the stack stay unsent, and `accepted` is lost even
    // though the service took those pieces.
    if (!payload_too_large(reply.error())) return qx::err(std::move(reply).error());
    const std::size_t n = item.files.size();
    const std::size_t m = item.deleted_paths ? item.deleted_paths->size() : 0;
    // Each split leaves both halves smaller, so the loop ends. Five files become 2 and 3: the
    // first 2 go next with all the deletions, the last 3 later with none.
    if (n >= 2) {
      const std::size_t h = n / 2;
      spdlog::debug("ingest batch exceeded payload limits ({} files); retrying as {}+{}", n, h,
                    n - h);
      stack.push_back({item.files.subspan(h), std::nullopt});
      stack.push_back({item.files.first(h), std::move(item.deleted_paths)});
    } else if (m >= 2) {
      // Reached with at most one file. Five paths become 2 and 3: the file travels with the first
      // 2, and the last 3 form an item without files.
      const std::size_t h = m / 2;
      spdlog::debug("ingest deletion payload exceeded limits ({} paths); retrying as {}+{}", m, h,
                    m - h);
      const auto& all = *item.deleted_paths;
      stack.push_back({{}, std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(h),
                                                    all.end())});
      stack.push_back(
          {item.files,
           std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(h))});
    } else {
      return qx::err(std::move(reply).error());
    }
  }
  return accepted;
}

class SplittingUploader final : public IngestBatchUploader {
 public:
  Result<std::vector<FileIngestAcceptance>, ClientError> upload_ingest_batches(
      const McpClient& client, const IngestUpload& upload) const override {
    return upload_ingest_batch(client, upload);
  }
};

}  // namespace

Result<std::vector<FileIngestAcceptance>, ClientError> upload_ingest_batch(
    const McpClient& client, const IngestUpload& upload) {
  return send_with_splits(client, upload);
}

const IngestBatchUploader& default_ingest_uploader() {
  // Built on the first call and kept until the program ends, so the returned reference can serve
  // as a default argument.
  static const SplittingUploader uploader;
  return uploader;
}

std::vector<Uuid> IngestUploadTally::receipt_job_ids() const {
  std::vector<Uuid> jobs;
  // A single failure empties the list, including an entry that could not be read back and was
  // never sent.
  if (upload_failures != 0) return jobs;
  for (const auto& result : batch_results) {
    if (result.job_id) jobs.push_back(*result.job_id);
  }
  return jobs;
}

IngestUploadTally upload_change_set(const McpClient& client, const IngestChangeUpload& change_set,
                                    const IngestBatchUploader& uploader) {
  IngestUploadTally tally;
  const IngestUpload& settings = change_set.settings;
  std::optional<std::vector<std::string>> pending_deletions = settings.deleted_paths;
  // An empty list becomes none here, so on its own it does not cause a deletion-only upload.
  if (pending_deletions && pending_deletions->empty()) pending_deletions.reset();

  enum class Point { Full, Final, DeletionOnly };
  // False, with nothing sent, when the run is to stop.
  const auto send = [&](std::span<const JsonValue> files, Point point) {
    // Held until the lambda returns, so the turn covers both the upload and the counting of its
    // result.
    const auto turn = change_set.run != nullptr ? change_set.run->begin_batch()
                                                : std::optional<FolderIndexRun::Batch>();
    // The run pointer is tested again because `turn` is also empty when there is no run to ask.
    if (change_set.run != nullptr && !turn) {
      tally.cancelled = true;
      return false;
    }
    IngestUpload batch = settings;
    batch.files = files;
    // Handed over once, whatever becomes of that upload.
    batch.deleted_paths = std::exchange(pending_deletions, std::nullopt);
    auto results = uploader.upload_ingest_batches(client, batch);
    if (results) {
      for (auto& result : *results) {
        tally.files_uploaded += result.files_indexed;
        tally.batch_results.push_back(std::move(result));
      }
      return true;
    }
    // A cancelled upload still returns true and is counted as failed below; whether the walk stops
    // is decided by the next `begin_batch`.
    if (results.error().get<ClientError::Cancelled>() != nullptr) tally.cancelled = true;
    const bool reply_unread = results.error().get<ClientError::Serialization>() != nullptr ||
                              results.error().get<ClientError::Validation>() != nullptr;
    if (reply_unread && !tally.unreadable_reply) tally.unreadable_reply = results.error();
    const std::string text = types::to_string(results.error());
    switch (point) {
      case Point::Full:
        spdlog::warn("Batch ingest error ({} files): {}", files.size(), text);
        tally.upload_failures += files.size();
        break;
      case Point::Final:
        spdlog::warn("Final batch ingest error ({} files): {}", files.size(), text);
        tally.upload_failures += files.size();
        break;
      case Point::DeletionOnly:
        spdlog::warn("Deletion-only ingest error: {}", text);
        // There are no files to count here, so adding `files.size()` would leave the failure at 0.
        tally.upload_failures += 1;
        break;
    }
    return true;
  };

  // Each batch holds its own copies, so spilled contents are read back
  // one batch at a time.
  static const SpilledEntryContents kNothingSpilled;
  const SpilledEntryContents& spilled =
      change_set.spilled != nullptr ? *change_set.spilled : kNothingSpilled;
  const auto all = change_set.entries;
  std::vector<JsonValue> batch;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // `i` is the position in the whole change set, not in the batch, because spilled contents are
    // keyed that way.
    auto entry = spilled.materialise(all[i], i);
    if (!entry) {
      spdlog::warn("Batch ingest error (1 files): {}", entry.error());
      tally.upload_failures += 1;
      continue;
    }
    const std::uint64_t length = all[i].serialized_len(spilled.content_wire_length(all[i], i));
    // An empty batch accepts any entry, so one larger than the limit goes out alone. With 700,000
    // bytes held, an entry of 400,000 would make 1,100,000, over 1,048,576, so the held batch is
    // sent first; a sum exactly at the limit still fits.
    if (!batch.empty() &&
        (batch.size() + 1 > kIngestBatchMaxFiles || bytes + length > kIngestBatchMaxBytes)) {
      if (!send(batch, Point::Full)) {
        // Counts the unsent batch plus entry `i` and all after it: with 50 entries, stopped at `i`
        // = 20 holding 20, that is 20 + 30 = 50. Entries that failed to read back were counted
        // earlier and are not in the batch.
        tally.upload_failures += batch.size() + (all.size() - i);
        return tally;
      }
      batch.clear();
      bytes = 0;
    }
    bytes += length;
    batch.push_back(std::move(entry).value());
  }
  if (!batch.empty()) {
    // A refused turn returns before `send` counts anything, so the batch is counted here; a failed
    // upload was already counted inside.
    if (!send(batch, Point::Final)) tally.upload_failures += batch.size();
  } else if (pending_deletions || settings.reroot) {
    // An entry always follows a flush into the batch, so an empty batch here means nothing has
    // been sent yet. This also covers a set whose entries all failed to read back: its deletions
    // still go out.
    if (!send({}, Point::DeletionOnly)) tally.upload_failures += 1;
  }
  return tally;
}

}  // namespace qx::client
