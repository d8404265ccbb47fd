/*
 * Serves four setup routes with canned replies that a test can swap at any time. Each handler
 * shares the returned controls object and asks it for the current reply at each request, so a
 * change takes effect from the next request on. One mutex guards all four replies.
 */
#include "setup_routes.hpp"

namespace qx::testing {

// Takes no lock itself: `set_redeem` does, and locking the non-recursive mutex twice would
// deadlock.
void SetupRouteControls::redeem_with_payload(std::string payload_json) {
  set_redeem(replies::data_wrapped(std::move(payload_json)));
}

void SetupRouteControls::set_redeem(Reply reply) {
  std::lock_guard lock(mutex_);
  redeem_ = std::move(reply);
}

void SetupRouteControls::set_onboarding_profile(Reply reply) {
  std::lock_guard lock(mutex_);
  onboarding_ = std::move(reply);
}

void SetupRouteControls::set_completion(Reply reply) {
  std::lock_guard lock(mutex_);
  completion_ = std::move(reply);
}

void SetupRouteControls::set_key_retirement(Reply reply) {
  std::lock_guard lock(mutex_);
  retirement_ = std::move(reply);
}

// Returns a copy made under the lock, so a reply being sent isn't touched by a later setter.
Reply SetupRouteControls::redeem() const {
  std::lock_guard lock(mutex_);
  return redeem_;
}

Reply SetupRouteControls::onboarding_profile() const {
  std::lock_guard lock(mutex_);
  return onboarding_;
}

Reply SetupRouteControls::completion() const {
  std::lock_guard lock(mutex_);
  return completion_;
}

Reply SetupRouteControls::key_retirement() const {
  std::lock_guard lock(mutex_);
  return retirement_;
}

// The handlers' shared pointers keep the controls alive even if the caller drops the result.
std::shared_ptr<SetupRouteControls> install_setup_routes(FakeService& fake) {
  auto controls = std::make_shared<SetupRouteControls>();
  fake.route("POST", "/api/v1/setup/redeem",
             [controls](const RecordedRequest&) { return controls->redeem(); });
  fake.route("POST", "/api/v1/setup/devices/:id/complete",
             [controls](const RecordedRequest&) { return controls->completion(); });
  fake.route("GET", "/api/v1/onboarding/profile",
             [controls](const RecordedRequest&) { return controls->onboarding_profile(); });
  fake.route("DELETE", "/api/v1/auth/api-keys/:id",
             [controls](const RecordedRequest&) { return controls->key_retirement(); });
  return controls;
}

}  // namespace qx::testing
