// The setup-link routes of the cloud API on a FakeService: redeeming a
// link, the device's completion report, the saved onboarding profile and
// retiring an API key. The redeem reply is the test's to choose (a payload,
// 409, 410, 429, a 500 with a long body); the others answer 200 until told
// otherwise. Requests are recorded by the FakeService as always.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "fake_service.hpp"

namespace qx::testing {

class SetupRouteControls {
 public:
  // POST /setup/redeem answers {"data": payload}.
  void redeem_with_payload(std::string payload_json);
  void set_redeem(Reply reply);
  void set_onboarding_profile(Reply reply);
  void set_completion(Reply reply);
  void set_key_retirement(Reply reply);

  Reply redeem() const;
  Reply onboarding_profile() const;
  Reply completion() const;
  Reply key_retirement() const;

 private:
  mutable std::mutex mutex_;
  Reply redeem_ = replies::error(410, "expired");
  Reply onboarding_ = replies::json(R"({"recommended_editors":[],"rules_mode":null})");
  Reply completion_ = replies::json(R"({"ok":true})");
  Reply retirement_ = replies::no_content();
};

std::shared_ptr<SetupRouteControls> install_setup_routes(FakeService& fake);

}  // namespace qx::testing
