// Arbitrary bytes as the cloud API's answer to the client's main calls: the
// smart context of a turn, the memory search (and the tool that renders its
// hits), the code search and an ingest's upload reply and job polls. The
// client is the real one over an HTTP client that answers every request
// with the input, so nothing leaves the process. The first byte picks the
// status and content type, the rest is the body. What decodes must write
// back to text and to a value that decode to the same record.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "mcp-client/calls/context_smart.hpp"
#include "mcp-client/calls/ingest.hpp"
#include "mcp-client/calls/ingest_job_wait.hpp"
#include "mcp-client/calls/memory_search.hpp"
#include "mcp-client/calls/search.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/ingest/ingest_reply.hpp"
#include "mcp-client/records/context_response.hpp"
#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/memory/search.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace {

using namespace qx::client;
using qx::types::Uuid;

// Every request gets the same response.
class CannedHttpClient final : public HttpClient {
 public:
  HttpResult send(const HttpRequest&) override { return response; }
  HttpResponse response;
};

// Time moves only when the wait sleeps, and by exactly as much.
class InstantTimer final : public IngestWaitTimer {
 public:
  time_point now() const override { return now_; }
  bool sleep_until(time_point when) const override {
    now_ = when;
    return true;
  }

 private:
  mutable time_point now_{};
};

struct Fixture {
  std::shared_ptr<CannedHttpClient> http = std::make_shared<CannedHttpClient>();
  McpClient client = [this] {
    qx::types::ClientConfig config;
    config.base_url = "http://127.0.0.1:9";
    config.user_agent = "quorvelantrix-fuzz";
    config.api_key = "fuzz-key";
    McpClientOptions options;
    options.http_client = http;
    options.sleeper = [](std::chrono::milliseconds) {};
    options.retry_policy.max_retries = 0;
    return new_mcp_client(std::move(config), std::move(options)).value();
  }();
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

constexpr std::uint16_t kStatuses[] = {200, 200, 201, 204, 400, 404, 409, 422};
constexpr const char* kContentTypes[] = {"application/json", "application/json; charset=utf-8",
                                         "text/plain", nullptr};

const Uuid& project_id() {
  static const Uuid id = *Uuid::parse("3c1d9f0e-8a7b-4c6d-9e5f-1a2b3c4d5e6f");
  return id;
}

void context_reply(const McpClient& client) {
  ContextSmartRequestBody request;
  request.user_message = "why does the deploy fail";
  auto reply = context_smart<ContextResponse>(client, std::move(request));
  if (!reply) return;
  const ContextResponse& r = *reply;
  auto from_text = read_context_response(write_context_response(r));
  fuzz::require(from_text && *from_text == r);
  auto from_value = context_response_from_value(context_response_to_value(r));
  fuzz::require(from_value && *from_value == r);
  fuzz::require(clone_context_response(r) == r);
  (void)reply_grounding_handle(r.extra);
}

void memory_reply(const McpClient& client) {
  MemorySearchRequest request;
  request.query = "deploy decision";
  if (auto reply = memory_search_cached(client, request)) {
    (void)memory_search_reply_degraded(*reply);
  }
  qx::tools::MemorySearchServices services;
  services.structured = true;
  services.docs = qx::tools::memory_search_docs_of_client();
  (void)qx::tools::memory_search_poll(client, nlohmann::json{{"query", "deploy decision"}},
                                      services);
}

void search_reply(const McpClient& client) {
  const nlohmann::json body{{"query", "retry budget"}, {"limit", 5}};
  auto reply = send_search_request(client, "/search/hybrid", OutgoingBody::from_json(body));
  if (!reply) return;
  const SearchResponse& r = *reply;
  auto from_text = read_search_response(write_search_response_json(r));
  fuzz::require(from_text && *from_text == r);
  auto from_value = search_response_from_value(search_response_to_value(r));
  fuzz::require(from_value && *from_value == r);
  (void)index_state_still_building(r.project_index_state.value_or(""));
}

void ingest_replies(const McpClient& client) {
  const Uuid job = *Uuid::parse("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");
  const nlohmann::json files{{"files", nlohmann::json::array()}};
  if (auto upload = upload_ingest_files(client, project_id(), files)) {
    (void)validate_file_ingest_response(upload->get(), project_id(), {"src/a.rs", "src/b.rs"});
    (void)ingest_committed_without_pending_jobs(upload->get());
  }
  if (auto polled = get_ingest_job(client, project_id(), job)) {
    (void)classify_ingest_job_outcome(polled->get());
    (void)parse_ingest_job_progress(job, polled->get(), 2);
  }
  FileIngestAcceptance accepted;
  accepted.submitted_paths = {"src/a.rs", "src/b.rs"};
  accepted.job_id = job;
  const InstantTimer timer;
  IngestWaitOptions options;
  options.timer = &timer;
  options.limits = IngestWaitLimits{std::chrono::seconds(10), std::chrono::seconds(10),
                                    std::chrono::seconds(10)};
  const FileIngestAcceptance batches[] = {accepted};
  if (auto waited = wait_for_ingest_jobs(client, project_id(), batches, options)) {
    (void)settle_ingest_wait(*waited, 0, 2, [] {});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)fuzz::scratch_folder("service_replies");
  if (size == 0) return 0;
  Fixture& f = fixture();
  HttpResponse& response = f.http->response;
  response.status = kStatuses[data[0] & 7];
  response.headers.clear();
  if (const char* type = kContentTypes[(data[0] >> 3) & 3]) {
    response.headers.push_back({"Content-Type", type});
  }
  response.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);

  context_reply(f.client);
  memory_reply(f.client);
  search_reply(f.client);
  ingest_replies(f.client);
  return 0;
}
