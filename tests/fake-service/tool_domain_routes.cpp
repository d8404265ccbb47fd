#include "tool_domain_routes.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace qx::testing {
namespace {

using DomainJson = nlohmann::json;

std::string path_tail(const std::string& path) { return path.substr(path.rfind('/') + 1); }

DomainJson body_or_object(const RecordedRequest& r) {
  DomainJson body = DomainJson::parse(r.body, nullptr, false);
  return body.is_object() ? body : DomainJson::object();
}

DomainJson member_or_null(const DomainJson& body, const char* name) {
  auto it = body.find(name);
  return it == body.end() ? DomainJson(nullptr) : *it;
}

}  // namespace

void AccountReadinessControls::set_auth_me(int status, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  auth_status_ = status;
  auth_delay_ = delay;
}

void AccountReadinessControls::set_readiness_status(int status, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  readiness_status_ = status;
  readiness_delay_ = delay;
}

void AccountReadinessControls::set_readiness_evidence(std::string json_array) {
  std::lock_guard lock(mutex_);
  evidence_ = std::move(json_array);
}

std::vector<AccountReadinessControls::Clock::time_point> AccountReadinessControls::auth_me_arrivals()
    const {
  std::lock_guard lock(mutex_);
  return auth_arrivals_;
}

std::vector<AccountReadinessControls::Clock::time_point>
AccountReadinessControls::readiness_arrivals() const {
  std::lock_guard lock(mutex_);
  return readiness_arrivals_;
}

void AccountReadinessControls::set_accepted_keys(std::vector<std::string> keys) {
  std::lock_guard lock(mutex_);
  accepted_keys_ = std::move(keys);
}

Reply AccountReadinessControls::answer_auth_me(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  auth_arrivals_.push_back(Clock::now());
  if (!accepted_keys_.empty()) {
    const auto key = request.header("X-API-Key");
    if (key && std::find(accepted_keys_.begin(), accepted_keys_.end(), *key) ==
                   accepted_keys_.end()) {
      Reply refused = replies::error(401, "Invalid API key");
      refused.delay = auth_delay_;
      return refused;
    }
  }
  Reply reply = auth_status_ == 200
                    ? replies::json(DomainJson{{"email", kFakeUserEmail},
                                               {"id", "00000000-0000-4000-8000-00000000a11e"},
                                               {"created_at", "2026-01-01T00:00:00Z"}}
                                        .dump())
                    : replies::error(auth_status_, "auth/me refused");
  reply.delay = auth_delay_;
  return reply;
}

Reply AccountReadinessControls::answer_readiness(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  readiness_arrivals_.push_back(Clock::now());
  std::string installation;
  std::string harness;
  std::string_view query = request.query;
  while (!query.empty()) {
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    if (pair.starts_with("installation_id=")) installation = pair.substr(16);
    if (pair.starts_with("harness_id=")) harness = pair.substr(11);
    query.remove_prefix(end == query.size() ? end : end + 1);
  }
  Reply reply = replies::error(readiness_status_, "readiness refused");
  if (readiness_status_ == 200) {
    DomainJson evidence = DomainJson::parse(evidence_, nullptr, false);
    if (!evidence.is_array()) evidence = DomainJson::array();
    for (DomainJson& record : evidence) {
      if (!record.contains("installation_id")) record["installation_id"] = installation;
      if (!record.contains("harness_id")) record["harness_id"] = harness;
    }
    reply = replies::json(DomainJson{{"event_schema_version", 1},
                                     {"installation_id", installation},
                                     {"harness_id", harness},
                                     {"evidence", evidence}}
                              .dump());
  }
  reply.delay = readiness_delay_;
  return reply;
}

std::shared_ptr<AccountReadinessControls> install_tool_domain_routes(FakeService& fake) {
  auto controls = std::make_shared<AccountReadinessControls>();
  fake.route("GET", "/api/v1/feeds/:id", [](const RecordedRequest& r) {
    return replies::json(
        DomainJson{{"id", path_tail(r.path)}, {"items", DomainJson::array()}}.dump());
  });
  fake.route("GET", "/api/v1/feeds/ground", replies::json(R"({"items":[]})"));
  fake.route("POST", "/api/v1/feeds/ensure", [](const RecordedRequest& r) {
    const DomainJson body = body_or_object(r);
    DomainJson feed = {{"id", "feed0000-0000-4000-8000-000000000001"},
                       {"kind", member_or_null(body, "kind")},
                       {"workspace_id", member_or_null(body, "workspace_id")},
                       {"project_id", member_or_null(body, "project_id")}};
    return replies::json(feed.dump());
  });

  fake.route("GET", "/api/v1/workspaces/:ws/content", replies::json(R"({"items":[],"total":0})"));
  fake.route("GET", "/api/v1/workspaces/:ws/content/search", replies::json(R"({"items":[],"total":0})"));

  fake.route("GET", "/api/v1/skills", replies::json(R"({"items":[],"total":0})"));
  auto versions = std::make_shared<std::atomic<int>>(1);
  fake.route("PATCH", "/api/v1/skills/:id", [versions](const RecordedRequest& r) {
    DomainJson skill = body_or_object(r);
    skill["id"] = path_tail(r.path);
    skill["version"] = ++*versions;
    return replies::json(skill.dump());
  });

  fake.route("POST", "/api/v1/graph/knowledge/related", replies::json(R"({"nodes":[],"edges":[]})"));

  fake.route("GET", "/api/v1/recap/history", replies::json(R"({"recaps":[]})"));
  fake.route("POST", "/api/v1/recap/generate", [](const RecordedRequest& r) {
    const DomainJson body = body_or_object(r);
    return replies::json(
        DomainJson{{"status", "queued"}, {"workspace_id", member_or_null(body, "workspace_id")}}.dump());
  });
  fake.route("GET", "/api/v1/suggested-rules", replies::json(R"({"data":{"rules":[]}})"));
  fake.route("GET", "/api/v1/suggested-rules/stats",
             replies::json(R"({"data":{"total_suggested":0,"accepted":0,"rejected":0,"pending":0}})"));
  // Segments: api, v1, suggested-rules, {id}, action.
  fake.route("POST", "/api/v1/suggested-rules/:id/action", [](const RecordedRequest& r) {
    const DomainJson body = body_or_object(r);
    const std::string id = r.path.substr(0, r.path.rfind('/'));
    return replies::json(DomainJson{{"data",
                                     {{"success", true},
                                      {"rule_id", path_tail(id)},
                                      {"status", member_or_null(body, "action")}}}}
                             .dump());
  });

  fake.route("GET", "/api/v1/auth/me",
             [controls](const RecordedRequest& r) { return controls->answer_auth_me(r); });
  fake.route("POST", "/api/v1/auth/device/start",
             replies::json(DomainJson{{"device_code", "fake-device-code"},
                                      {"user_code", kFakeDeviceUserCode},
                                      {"verification_uri", "https://login.example.test/device"},
                                      {"interval", 0}}
                               .dump()));
  fake.route("POST", "/api/v1/auth/device/token",
             replies::json(R"({"status":"authorized","access_token":"fake-access-token"})"));
  fake.route("POST", "/api/v1/auth/api-keys",
             replies::json(DomainJson{{"secret_key", kFakeDeviceLoginKey}}.dump()));
  fake.route("POST", "/api/v1/cli/telemetry", replies::json(R"({"ok":true})"));
  fake.route("GET", "/api/v1/harness-readiness/status",
             [controls](const RecordedRequest& r) { return controls->answer_readiness(r); });
  fake.route("GET", "/api/v1/mcp/version", replies::json(R"({"latest_version":"0.0.0"})"));

  fake.route("POST", "/api/v1/qa_agent/ask", [](const RecordedRequest&) {
    return replies::json(R"({"question_id":"9a000000-0000-4000-8000-000000000001",)"
                         R"("answer_id":"9a000000-0000-4000-8000-000000000002","answer_text":"No answer yet.",)"
                         R"("model_name":"fake","embed_latency_ms":0,"search_latency_ms":0,)"
                         R"("friendli_latency_ms":0,"total_latency_ms":0})");
  });
  fake.route("GET", "/api/v1/qa_agent/search", replies::json(R"({"items":[],"total":0,"page":1,"per_page":20})"));
  fake.route("POST", "/api/v1/qa_agent/feedback", [](const RecordedRequest& r) {
    const DomainJson body = body_or_object(r);
    return replies::json(DomainJson{{"answer_id", member_or_null(body, "answer_id")},
                                    {"feedback_score", member_or_null(body, "score")},
                                    {"updated_at", "2026-01-01T00:00:00Z"}}
                             .dump());
  });

  // The acknowledgement echoes what was judged.
  fake.route("POST", "/api/v1/answers/feedback", [](const RecordedRequest& r) {
    const DomainJson body = body_or_object(r);
    DomainJson ack = {{"schema_version", member_or_null(body, "schema_version")},
                      {"feedback_id", member_or_null(body, "feedback_id")},
                      {"request_id", member_or_null(body, "request_id")},
                      {"target", member_or_null(body, "target")},
                      {"signal", member_or_null(body, "signal")},
                      {"status", "recorded"},
                      {"effect", "none"},
                      {"recorded_at", "2026-01-01T00:00:00Z"}};
    return replies::json(ack.dump());
  });
  return controls;
}

FakeGatewayHost::FakeGatewayHost(std::string cf_ray) {
  Reply reply = replies::json(R"({"status":"ok"})");
  reply.headers.emplace_back("cf-ray", std::move(cf_ray));
  fake_.route("GET", "/health", std::move(reply));
}

void FakeGatewayHost::set_health(Reply reply) { fake_.route("GET", "/health", std::move(reply)); }

}  // namespace qx::testing
