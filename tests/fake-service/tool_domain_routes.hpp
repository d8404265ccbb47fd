// Default answers of the tool-domain endpoints of the cloud API, installed
// on a FakeService: feeds (FeedStore's), workspace content, skills, knowledge-graph
// relations, recaps, suggested rules, /auth/me, /mcp/version, the Q&A agent
// (ask, search, feedback; the KB is QaKbStore's), the answer feedback and the
// harness readiness status and the version-control routes (VcsRoutes's).
// Each answers a small reply of the shape the service gives (empty lists,
// echoes of what was sent); requests are recorded by the FakeService as
// always. Routes registered on `fake` later still win, so a test replaces
// one answer with its own route.
//
//   install_tool_domain_routes(fake);
//   fake.route("GET", "/api/v1/feeds/ground", replies::error(404, "off"));
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

// The address /auth/me answers with.
inline constexpr std::string_view kFakeUserEmail = "dev@example.test";

// The status and delay of GET /auth/me and GET /harness-readiness/status,
// changeable while the fake runs, the evidence the readiness answer lists,
// and when each of their requests arrived (to tell whether two were under
// way at once).
class AccountReadinessControls {
 public:
  using Clock = std::chrono::steady_clock;

  void set_auth_me(int status, std::chrono::milliseconds delay = {});
  // Only these X-API-Key values get the user (the set status still applies
  // to them); any other key is answered 401, a bearer token is let through.
  // Empty: every key is accepted.
  void set_accepted_keys(std::vector<std::string> keys);
  void set_readiness_status(int status, std::chrono::milliseconds delay = {});
  // A JSON array of current records; each gets the asked-for installation
  // and harness unless it names its own.
  void set_readiness_evidence(std::string json_array);

  std::vector<Clock::time_point> auth_me_arrivals() const;
  std::vector<Clock::time_point> readiness_arrivals() const;

  Reply answer_auth_me(const RecordedRequest& request);
  Reply answer_readiness(const RecordedRequest& request);

 private:
  mutable std::mutex mutex_;
  int auth_status_ = 200;
  std::chrono::milliseconds auth_delay_{0};
  std::vector<std::string> accepted_keys_;
  int readiness_status_ = 200;
  std::chrono::milliseconds readiness_delay_{0};
  std::string evidence_ = "[]";
  std::vector<Clock::time_point> auth_arrivals_;
  std::vector<Clock::time_point> readiness_arrivals_;
};

// What the browser device login of the fake hands out: the start route
// gives this user code, the first token poll is approved, and the key it
// then creates is this one.
inline constexpr std::string_view kFakeDeviceUserCode = "FAKE-CODE";
inline constexpr std::string_view kFakeDeviceLoginKey = "sk-fake-device-login";

// The controls of the account and readiness routes it installed. It also
// answers the device login (start, token, api-keys) and POST /cli/telemetry.
std::shared_ptr<AccountReadinessControls> install_tool_domain_routes(FakeService& fake);

// Answer replies the fake gives, as JSON text. The request id is written as
// given. A completed reply holds `items` items and `citations` citations
// (each item cites the citation of its own index, when there is one).
std::string fake_completed_answer(std::string_view request_id, std::string_view answer_text,
                                  std::size_t items = 1, std::size_t citations = 1);
std::string fake_clarification_answer(std::string_view request_id, std::string_view prompt);
// The Q&A agent: POST /qa_agent/ask keeps each new question with one answer
// ("Answer to: {question}", confidence 0.87, one source) and answers a
// repeated question from its cache; GET /qa_agent/search lists what was
// asked (q as a part of the question, workspace, project, session and tag
// by equality, page from 1, per_page 20 by default); POST
// /qa_agent/feedback echoes the score and stores it on a known answer. A
// question's workspace is the body's, else X-Workspace-Id, else this one;
// its asker is kFakeQaUser.
inline constexpr std::string_view kFakeQaWorkspace = "9a000000-0000-4000-8000-00000000aaaa";
inline constexpr std::string_view kFakeQaUser = "9a000000-0000-4000-8000-00000000bbbb";

// The request id the fake gives POST /answers replies.
inline constexpr std::string_view kFakeAnswerRequestId = "a5a5a5a5-0000-4000-8000-00000000a001";

// A second host standing in for the hosted MCP gateway: GET /health
// answers 200 with a "cf-ray" header; `set_health` changes the answer.
class FakeGatewayHost {
 public:
  explicit FakeGatewayHost(std::string cf_ray);
  void set_health(Reply reply);
  std::string base_url() const { return fake_.base_url(); }
  std::vector<RecordedRequest> requests() const { return fake_.requests(); }

 private:
  FakeService fake_;
};

}  // namespace qx::testing
