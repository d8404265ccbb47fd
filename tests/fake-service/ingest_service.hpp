// A stateful stand-in for the ingest side of the cloud API, installed on a
// FakeService: file uploads (committed at once, or queued as a job per
// upload), 413 for a body over a set size, job polls that run through a
// scripted sequence (404 for the first polls when asked), the index
// attestation that moves with every commit, the project record (the
// project store's when one is installed and holds the project), the graph
// trigger, the folder ingest, and the refresh-request claim and
// acknowledgement. The replies a client waits on can be held back, so that
// a test can kill the client at that point.
//
//   auto ingest = IngestService::install(fake);
//   ingest->set_queue_jobs(true);
//   ingest->set_job_script({running_reply, completed_reply});
//   ... upload ...
//   EXPECT_EQ(ingest->uploads().size(), 2u);
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

struct IngestUploadSeen {
  std::string project_id;
  std::string text;  // the body as received
  FakeHeaders headers;
  bool refused = false;  // answered 413

  nlohmann::json body() const;  // null when not JSON
  std::size_t bytes() const { return text.size(); }
};

// The routes whose replies a test can hold back.
enum class IngestRoute : unsigned char { Upload, JobPoll, IndexStatus, GraphTrigger };

class IngestService {
 public:
  static std::shared_ptr<IngestService> install(FakeService& fake);

  // Each accepted upload queues a job instead of committing at once.
  void set_queue_jobs(bool queue);
  // A body of more bytes draws 413; none: no limit.
  void set_payload_limit(std::optional<std::size_t> bytes);
  // Every upload's reply goes out this long after it arrived; the upload
  // takes effect at once. Zero: at once.
  void set_upload_delay(std::chrono::milliseconds delay);
  // What each job answers, poll by poll, the last repeating. "job_id" and,
  // when missing, "files_total" (the upload's file count) are filled in.
  // Default: one "completed".
  void set_job_script(std::vector<nlohmann::json> replies);
  // Every job answers 404 to its first n polls.
  void set_job_not_found_polls(std::size_t n);
  // The project record's "workspace_id"; null when none.
  void set_project_workspace(std::optional<std::string> workspace_id);
  void set_graph_reply(Reply reply);
  // A job queued by an earlier run, for `files` files; its id.
  std::string add_job(std::size_t files);
  // This job's own replies, poll by poll, the last repeating; the shared
  // script no longer applies to it.
  void set_job_script_for(const std::string& job_id, std::vector<nlohmann::json> replies);
  // This job's polls fail with the status.
  void set_job_error(const std::string& job_id, int status);
  // The index status answers this instead of the attestation of the commits.
  void set_attestation_override(std::optional<Reply> reply);
  std::size_t attestation_requests() const;

  // From now on the route's replies wait until `release`: the request is
  // recorded and takes effect (an upload commits or queues its job) as
  // usual, only its answer is held, so a test can stop the client there.
  // A held reply goes out at the latest after a minute.
  void hold(IngestRoute route);
  void release(IngestRoute route);
  // Waits until n requests of the route have been held since the last
  // `hold`; false on time-out.
  bool wait_for_held(IngestRoute route, std::size_t n, std::chrono::milliseconds timeout) const;

  // Requests of the four routes above, in the order they arrived.
  std::vector<IngestRoute> arrivals() const;

  std::vector<IngestUploadSeen> uploads() const;
  // Drops the uploads recorded so far: a benchmark's many large bodies.
  void clear_uploads();
  // Accepted uploads only.
  std::vector<nlohmann::json> accepted_bodies() const;
  std::vector<std::string> job_polls() const;  // job ids in poll order
  std::vector<nlohmann::json> graph_bodies() const;
  std::vector<RecordedRequest> acks() const;
  // The answer to a refresh-request claim; default: no requests.
  void set_claim_reply(Reply reply);
  std::vector<RecordedRequest> claims() const;
  std::vector<RecordedRequest> folder_ingests() const;
  std::size_t commits() const;

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
