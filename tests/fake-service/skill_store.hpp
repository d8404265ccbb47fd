// A stateful stand-in for the skill endpoints of the cloud API, installed on
// a FakeService: GET /skills lists the stored skills (filtered by equality
// on `scope`, `status`, `workspace_id`, `project_id` and `is_personal`, by
// `category` membership, cut to `per_page`), POST /skills stores a skill
// with an id and version 1, GET, PATCH (set members replace stored ones,
// the version goes up; an id it does not hold is stored anew) and DELETE
// /skills/{id} work on one skill, POST /skills/{id}/share sets its scope,
// POST /skills/match answers the skills set with set_matches (none by
// default), POST /skills/import and /skills/export answer what
// set_import_reply and set_export_reply hold, POST /skills/{id}/run answers
// a stored skill's run with what set_run_reply holds (a completed execution
// without steps by default).
//
//   auto skills = SkillStore::install(fake);
//   skills->seed({{"id", "..."}, {"name", "deploy"}});
//   skills->fail_with("GET", "/skills", 404, "NOT_FOUND");
//
// Installing it again on the same fake gives the store already there, so
// the routes are registered once. Requests are recorded by the FakeService
// as always.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

class SkillStore {
 public:
  static std::shared_ptr<SkillStore> install(FakeService& fake);

  // Stored as it is (it should carry its own "id").
  void seed(nlohmann::json skill);
  // In creation order.
  std::vector<nlohmann::json> skills() const;
  // The reply of POST /skills/match (an array, or an object with `items`).
  void set_matches(nlohmann::json reply);
  void set_import_reply(nlohmann::json reply);
  void set_export_reply(nlohmann::json reply);
  void set_run_reply(nlohmann::json reply);
  // A coded error for one route of the store ("GET", "/skills/:id", ...):
  // the status with {"error": {"code": code, "message": ...}}; 429 carries
  // Retry-After. None clears it.
  void fail_with(std::string_view method, std::string_view pattern, std::optional<int> status,
                 std::string code = {});

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
