/*
 * Plays the ingest service with one mutex-guarded State that the route handlers and the test's
 * handle share. An upload either raises the commit count at once or queues a job, whose polls
 * raise it on the first clean completion; the index attestation is computed from that count. For
 * the four routes that can be held, the effect and the recording happen under the lock first, and
 * only then is the reply marked to wait. Setters act on requests handled after them, and getters
 * return copies.
 */
#include "ingest_service.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "project_store.hpp"

namespace qx::testing {

using Json = nlohmann::json;

// Owned jointly by the handle and the route lambdas, so the routes keep working after a test drops
// its handle.
struct IngestService::State {
  mutable std::mutex mu;
  mutable std::condition_variable held_changed;
  // Both arrays are indexed by the numeric value of IngestRoute; a fifth enumerator would need
  // them enlarged.
  std::array<bool, 4> holding{};
  std::array<std::size_t, 4> held{};
  std::vector<IngestRoute> arrivals;
  bool queue_jobs = false;
  std::optional<std::size_t> payload_limit;
  std::chrono::milliseconds upload_delay{0};
  // Must never be empty, since job polls index up to `size() - 1`, which would wrap around.
  std::vector<Json> job_script = {Json{{"status", "completed"}}};
  std::size_t not_found_polls = 0;
  std::optional<std::string> project_workspace;
  Reply graph_reply = replies::json(R"({"status":"queued"})");

  struct Job {
    std::size_t files = 0;
    std::size_t polls = 0;
    bool committed = false;
    std::vector<Json> script;  // empty: the shared one
    std::optional<int> error_status;
  };
  std::map<std::string, Job> jobs;
  // Shared by queued uploads and `add_job`, so their ids never collide.
  std::size_t next_job = 1;
  std::size_t commit_count = 0;
  std::optional<Reply> attestation_override;
  std::size_t attestation_requests = 0;
  std::vector<IngestUploadSeen> uploads;
  std::vector<std::string> job_polls;
  std::vector<Json> graph_bodies;
  std::vector<RecordedRequest> acks;
  Reply claim_reply = replies::json(R"({"requests":[]})");
  std::vector<RecordedRequest> claims;
  std::vector<RecordedRequest> folder_ingests;
};

Json IngestUploadSeen::body() const {
  Json parsed = Json::parse(text, nullptr, false);
  return parsed.is_discarded() ? Json() : parsed;
}

namespace {

// "/api/v1/projects/{p}/...": segment 3 is the project.
std::string path_segment(std::string_view path, std::size_t index) {
  // Each pass steps just beyond the next slash. For "/api/v1/projects/p1/files/ingest" and index
  // 3, the fourth slash precedes "p1", which is returned. A path with too few segments gives an
  // empty string.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= index; ++i) {
    start = path.find('/', start);
    if (start == std::string_view::npos) return {};
    ++start;
  }
  const std::size_t end = path.find('/', start);
  return std::string(path.substr(start, end == std::string_view::npos ? end : end - start));
}

// Called with the lock held, for every request of a route that can be held.
Reply held_back(const std::shared_ptr<IngestService::State>& s, IngestRoute route, Reply reply) {
  s->arrivals.push_back(route);
  const auto index = static_cast<std::size_t>(route);
  if (!s->holding[index]) return reply;
  ++s->held[index];
  s->held_changed.notify_all();
  // The minute is the upper bound on the wait and replaces any delay the reply already had, such
  // as the upload delay.
  reply.delay = std::chrono::minutes(1);
  // The predicate locks the mutex itself, so it must run after the handler has returned and given
  // up its own lock; the mutex is not recursive. It captures the shared pointer to keep the state
  // alive while the reply waits.
  reply.release_when = [s, index] {
    std::lock_guard lock(s->mu);
    return !s->holding[index];
  };
  return reply;
}

std::string job_uuid(std::size_t n) {
  // The number is padded to twelve digits, so 1 gives "00000000-0000-4000-8000-000000000001": 36
  // characters plus the terminator, within the buffer.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012zu", n);
  return buffer;
}

Reply upload_reply(IngestService::State& s, const RecordedRequest& request) {
  IngestUploadSeen seen{path_segment(request.path, 3), request.body, request.headers, false};
  // The limit itself is still accepted: with a limit of 100, a body of 100 bytes passes and 101
  // draws the 413. A refused upload is recorded but neither commits nor queues a job.
  if (s.payload_limit && request.body.size() > *s.payload_limit) {
    seen.refused = true;
    s.uploads.push_back(std::move(seen));
    return replies::error(413, "Payload Too Large");
  }
  std::size_t files = 0;
  const Json body = seen.body();
  // A body that is not JSON, or has no `files` array, is still accepted and counts as zero files.
  if (body.is_object() && body.contains("files") && body["files"].is_array()) {
    files = body["files"].size();
  }
  s.uploads.push_back(std::move(seen));
  if (s.queue_jobs) {
    // Queuing leaves the commit count alone; it moves only once polls report the job completed.
    const std::string id = job_uuid(s.next_job++);
    s.jobs[id] = {files, 0, false, {}, std::nullopt};
    return replies::slow(
        replies::json(Json{{"committed", false}, {"job_id", id}, {"status", "queued"}}.dump()),
        s.upload_delay);
  }
  ++s.commit_count;
  // Only the answer is delayed. The commit above already shows in the attestation while the client
  // is still waiting.
  return replies::slow(
      replies::json(
          Json{{"committed", true}, {"files_indexed", files}, {"status", "completed"}}.dump()),
      s.upload_delay);
}

Reply job_reply(IngestService::State& s, const RecordedRequest& request) {
  const std::string id = path_segment(request.path, 6);
  s.job_polls.push_back(id);
  auto it = s.jobs.find(id);
  if (it == s.jobs.end()) return replies::error(404, "Job not found");
  // Counted before any failure is considered, so polls answered with an error also advance the job
  // through its sequence. A configured error status takes precedence over the initial 404s.
  const std::size_t poll = it->second.polls++;
  if (it->second.error_status) return replies::error(*it->second.error_status, "Job poll failed");
  if (poll < s.not_found_polls) return replies::error(404, "Job not found");
  // With two not-found polls and a script of two replies, polls 0 and 1 answer 404, poll 2 gives
  // the first reply, poll 3 the second, and every later poll the second again.
  const std::size_t step = poll - s.not_found_polls;
  const auto& script = it->second.script.empty() ? s.job_script : it->second.script;
  // A copy, so the fields filled in below do not leak into the script. Entries should be objects,
  // because setting a key on an array, string or number throws.
  Json reply = script[std::min(step, script.size() - 1)];
  reply["job_id"] = id;
  if (!reply.contains("files_total")) reply["files_total"] = it->second.files;
  // A job's commit counts once, when it first reports clean completion.
  if (!it->second.committed && reply.value("status", "") == "completed" &&
      reply.value("files_failed", 0) == 0) {
    // The flag keeps a repeated last reply from counting again. A "completed" reply with
    // `files_failed` above zero does not count, though a later clean one still can.
    it->second.committed = true;
    ++s.commit_count;
  }
  return replies::json(reply.dump());
}

Reply attestation_reply(IngestService::State& s, const RecordedRequest& request) {
  // Counted even when an override supplies the answer.
  ++s.attestation_requests;
  if (s.attestation_override) return *s.attestation_override;
  char digest[65];
  // The digest is the commit count as 64 zero-padded hex digits, not a hash of any content: after
  // ten commits it ends in "a". It therefore changes with each commit, together with the
  // generation and the LSN.
  std::snprintf(digest, sizeof digest, "%064zx", s.commit_count);
  Json reply = {{"consistency", "primary"},
                {"view", "attestation"},
                {"attestation_version", 1},
                {"project_id", path_segment(request.path, 3)},
                // Without the header, the workspace the project belongs to.
                {"workspace_id", request.header("X-Workspace-Id")
                                     .value_or(s.project_workspace.value_or(""))},
                {"project_active", true},
                {"workspace_active", true},
                {"committed", s.commit_count > 0},
                {"committed_generation", s.commit_count},
                {"committed_manifest_digest", digest},
                {"committed_manifest_algorithm", "sha256-v1"},
                {"committed_manifest_file_count", s.commit_count},
                {"qdrant_primary_lsn", s.commit_count}};
  return replies::json(reply.dump());
}

// Each answers under the lock, then holds the reply back when asked to.
template <Reply (*answer)(IngestService::State&, const RecordedRequest&)>
Handler holding_route(const std::shared_ptr<IngestService::State>& state, IngestRoute route) {
  // Effect and hold share one critical section, so once `wait_for_held` sees a request, its
  // upload, poll or attestation has already been recorded.
  return [state, route](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    return held_back(state, route, answer(*state, r));
  };
}

}  // namespace

std::shared_ptr<IngestService> IngestService::install(FakeService& fake) {
  auto service = std::make_shared<IngestService>();
  service->state_ = std::make_shared<State>();
  auto state = service->state_;
  fake.route("POST", "/api/v1/projects/:p/files/ingest",
             holding_route<upload_reply>(state, IngestRoute::Upload));
  fake.route("POST", "/api/v1/projects/:p/files/ingest-from-path", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    state->folder_ingests.push_back(r);
    return replies::json(R"({"status":"accepted"})");
  });
  fake.route("GET", "/api/v1/projects/:p/ingest/jobs/:j",
             holding_route<job_reply>(state, IngestRoute::JobPoll));
  fake.route("GET", "/api/v1/projects/:p/index/status",
             holding_route<attestation_reply>(state, IngestRoute::IndexStatus));
  fake.route("GET", "/api/v1/projects/:p", [state, owner = &fake](const RecordedRequest& r) {
    // The project store is looked up per request, so one installed after this service is used too.
    // It is consulted before this state's mutex is taken, which avoids holding the lock during a
    // call into another object.
    if (auto store = ProjectStore::of(*owner)) {
      if (auto stored = store->project_record(path_segment(r.path, 3))) {
        return replies::json(stored->dump());
      }
    }
    std::lock_guard lock(state->mu);
    Json reply = {{"id", path_segment(r.path, 3)}, {"name", "project"}};
    reply["workspace_id"] = state->project_workspace ? Json(*state->project_workspace) : Json();
    return replies::json(reply.dump());
  });
  fake.route("POST", "/api/v1/graph/ingest/:p", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    // Text that is not JSON is kept as a discarded value rather than null, unlike
    // `IngestUploadSeen::body`, so the list still has one entry per trigger.
    state->graph_bodies.push_back(Json::parse(r.body, nullptr, false));
    return held_back(state, IngestRoute::GraphTrigger, state->graph_reply);
  });
  fake.route("POST", "/api/v1/sync-bridge/refresh-requests/:r/ack",
             [state](const RecordedRequest& r) {
               std::lock_guard lock(state->mu);
               state->acks.push_back(r);
               return replies::json(R"({"acknowledged":true})");
             });
  fake.route("POST", "/api/v1/sync-bridge/refresh-requests/claim",
             [state](const RecordedRequest& r) {
               std::lock_guard lock(state->mu);
               state->claims.push_back(r);
               return state->claim_reply;
             });
  return service;
}

void IngestService::set_queue_jobs(bool queue) {
  std::lock_guard lock(state_->mu);
  // Jobs queued earlier stay queued and can still be polled after this is turned off.
  state_->queue_jobs = queue;
}
void IngestService::set_payload_limit(std::optional<std::size_t> bytes) {
  std::lock_guard lock(state_->mu);
  state_->payload_limit = bytes;
}
void IngestService::set_upload_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mu);
  state_->upload_delay = delay;
}
void IngestService::set_job_script(std::vector<Json> replies) {
  std::lock_guard lock(state_->mu);
  // An empty list is ignored and the previous script stays, which keeps the shared script
  // non-empty for `job_reply`.
  if (!replies.empty()) state_->job_script = std::move(replies);
}
void IngestService::set_job_not_found_polls(std::size_t n) {
  std::lock_guard lock(state_->mu);
  // Compared with each job's own poll count, so raising it can make a job that already answered
  // return 404 again.
  state_->not_found_polls = n;
}
void IngestService::set_project_workspace(std::optional<std::string> workspace_id) {
  std::lock_guard lock(state_->mu);
  state_->project_workspace = std::move(workspace_id);
}
void IngestService::set_graph_reply(Reply reply) {
  std::lock_guard lock(state_->mu);
  state_->graph_reply = std::move(reply);
}

std::string IngestService::add_job(std::size_t files) {
  std::lock_guard lock(state_->mu);
  // Nothing is recorded as an upload, and the commit count moves only when polls of this job
  // report completion.
  const std::string id = job_uuid(state_->next_job++);
  state_->jobs[id] = {files, 0, false, {}, std::nullopt};
  return id;
}
void IngestService::set_job_script_for(const std::string& job_id, std::vector<Json> replies) {
  std::lock_guard lock(state_->mu);
  // An id not known yet becomes a job with zero files. The poll count is not reset: a job polled
  // twice, with no initial 404s, continues at the third reply or at the last one if there are
  // fewer. An empty list returns the job to the shared script.
  state_->jobs[job_id].script = std::move(replies);
}
void IngestService::set_job_error(const std::string& job_id, int status) {
  std::lock_guard lock(state_->mu);
  // Like the script setter, this creates the job when the id is new.
  state_->jobs[job_id].error_status = status;
}
void IngestService::set_attestation_override(std::optional<Reply> reply) {
  std::lock_guard lock(state_->mu);
  state_->attestation_override = std::move(reply);
}
std::size_t IngestService::attestation_requests() const {
  std::lock_guard lock(state_->mu);
  return state_->attestation_requests;
}

void IngestService::hold(IngestRoute route) {
  std::lock_guard lock(state_->mu);
  state_->holding[static_cast<std::size_t>(route)] = true;
  // Restarts the count that `wait_for_held` compares with, so requests held in an earlier round do
  // not satisfy a new wait.
  state_->held[static_cast<std::size_t>(route)] = 0;
}
void IngestService::release(IngestRoute route) {
  std::lock_guard lock(state_->mu);
  // No notification is needed: waiting replies learn of this through their `release_when`
  // predicate. The held count stays, so a later `wait_for_held` can still succeed.
  state_->holding[static_cast<std::size_t>(route)] = false;
}
bool IngestService::wait_for_held(IngestRoute route, std::size_t n,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // Waiting gives up the mutex, which lets the handlers run and raise the count. The condition is
  // tested first, so requests held before this call count as well.
  return state_->held_changed.wait_for(
      lock, timeout, [&] { return state_->held[static_cast<std::size_t>(route)] >= n; });
}

std::vector<IngestRoute> IngestService::arrivals() const {
  std::lock_guard lock(state_->mu);
  return state_->arrivals;
}

std::vector<IngestUploadSeen> IngestService::uploads() const {
  std::lock_guard lock(state_->mu);
  return state_->uploads;
}
void IngestService::clear_uploads() {
  std::lock_guard lock(state_->mu);
  // Only the recordings go; commits, jobs and arrivals keep their values.
  state_->uploads = {};
}
std::vector<Json> IngestService::accepted_bodies() const {
  std::lock_guard lock(state_->mu);
  std::vector<Json> out;
  for (const auto& u : state_->uploads) {
    // Bodies are parsed anew on each call. An accepted upload that was not JSON appears as null,
    // so the size equals the number of accepted uploads still recorded.
    if (!u.refused) out.push_back(u.body());
  }
  return out;
}
std::vector<std::string> IngestService::job_polls() const {
  std::lock_guard lock(state_->mu);
  // Includes polls that were answered with an error and ids that match no job.
  return state_->job_polls;
}
std::vector<Json> IngestService::graph_bodies() const {
  std::lock_guard lock(state_->mu);
  return state_->graph_bodies;
}
std::vector<RecordedRequest> IngestService::acks() const {
  std::lock_guard lock(state_->mu);
  return state_->acks;
}
void IngestService::set_claim_reply(Reply reply) {
  std::lock_guard lock(state_->mu);
  state_->claim_reply = std::move(reply);
}
std::vector<RecordedRequest> IngestService::claims() const {
  std::lock_guard lock(state_->mu);
  return state_->claims;
}
std::vector<RecordedRequest> IngestService::folder_ingests() const {
  std::lock_guard lock(state_->mu);
  return state_->folder_ingests;
}
std::size_t IngestService::commits() const {
  std::lock_guard lock(state_->mu);
  // Sums uploads committed at once and jobs that completed cleanly; folder ingests and graph
  // triggers do not add to it.
  return state_->commit_count;
}

}  // namespace qx::testing
