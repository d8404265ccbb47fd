// Default answers of the tool-domain endpoints of the cloud API, installed
// on a FakeService: feeds, workspace content, skills, knowledge-graph
// relations, recaps, suggested rules, /auth/me, /mcp/version, the Q&A agent,
// the answer feedback and the harness readiness status.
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
  void set_readiness_status(int status, std::chrono::milliseconds delay = {});
  // A JSON array of current records; each gets the asked-for installation
  // and harness unless it names its own.
  void set_readiness_evidence(std::string json_array);

  std::vector<Clock::time_point> auth_me_arrivals() const;
  std::vector<Clock::time_point> readiness_arrivals() const;

  Reply answer_auth_me();
  Reply answer_readiness(const RecordedRequest& request);

 private:
  mutable std::mutex mutex_;
  int auth_status_ = 200;
  std::chrono::milliseconds auth_delay_{0};
  int readiness_status_ = 200;
  std::chrono::milliseconds readiness_delay_{0};
  std::string evidence_ = "[]";
  std::vector<Clock::time_point> auth_arrivals_;
  std::vector<Clock::time_point> readiness_arrivals_;
};

// The controls of the account and readiness routes it installed.
std::shared_ptr<AccountReadinessControls> install_tool_domain_routes(FakeService& fake);

}  // namespace qx::testing
