// A stateful stand-in for the coordination API of the cloud service,
// installed on a FakeService: presence check-ins, the inbox of pending
// notices and shared items, shared items created and read, notices read,
// acknowledged, answered and dismissed, and the enablement settings.
//
//   auto coordination = CoordinationStore::install(fake);
//   coordination->seed_notice({{"id", "..."}, {"reason", "API freeze"}});
//   ... POST /api/v1/coordinations, GET /api/v1/coordination/inbox ...
//   EXPECT_EQ(coordination->check_ins().size(), 1u);
//
// Every answer comes under "data", as the service's do. The inbox lists the
// notices not yet acknowledged or dismissed and every shared item, with
// "total_pending"; `limit` cuts the notices (and sets "truncated"). A share
// gets an id and "created_by"; an answer to a notice is stored once per
// text: the same text again answers "created": false. The settings start
// enabled at every level; a PATCH sets all three to the value sent.
// Unknown items and notices answer 404 NOT_FOUND; a failure set with
// fail_with answers every request of the store with that status and code
// until it is cleared.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

class CoordinationStore {
 public:
  static std::shared_ptr<CoordinationStore> install(FakeService& fake);

  // Stored as it is; it must carry its own "id".
  void seed_notice(nlohmann::json notice);
  void seed_item(nlohmann::json item);

  // Bodies as received, in order.
  std::vector<nlohmann::json> check_ins() const;
  std::vector<nlohmann::json> items() const;
  // The notice with its "status" ("pending", "acked", "dismissed") and
  // "replies"; none for an unknown id.
  std::optional<nlohmann::json> notice(const std::string& id) const;

  void fail_with(std::optional<int> status, std::string code = "COORDINATION_DISABLED");

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
