// A stateful stand-in for the reminders API of the cloud service, installed
// on a FakeService: reminders listed (all, or the active ones), created,
// snoozed, completed and dismissed.
//
//   auto reminders = ReminderStore::install(fake);
//   reminders->seed({{"id", "..."}, {"title", "Renew cert"}, {"status", "pending"}});
//   ... GET /api/v1/reminders?status=pending ...
//
// A listing is {"reminders": [...], "total"} in creation order, filtered by
// equality on workspace_id, project_id and status and by `context` as a
// case-sensitive part of the title or content, cut by `limit` when it is
// positive; the active list holds the pending and snoozed ones. A created
// reminder gets an id and the status "pending" and comes back as
// {"reminder": ...}, as do the changed ones. Unknown ids answer 404
// NOT_FOUND; a failure set with fail_with answers every request of the
// store with that status and code until it is cleared.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

class ReminderStore {
 public:
  static std::shared_ptr<ReminderStore> install(FakeService& fake);

  // Stored as it is; it must carry its own "id".
  void seed(nlohmann::json reminder);
  std::vector<nlohmann::json> reminders() const;

  void fail_with(std::optional<int> status, std::string code = "VALIDATION_ERROR");

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
