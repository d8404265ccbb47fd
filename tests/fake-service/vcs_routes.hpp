// The version-control routes of the cloud API under
// /integrations/workspaces/{ws}/vcs, installed on a FakeService: every
// route the `vcs` tool's actions address, each answering one small JSON
// reply, and the requests they answered kept in arrival order with their
// raw targets (path segments still encoded) and bodies.
//
//   auto vcs = VcsRoutes::install(fake);
//   vcs->answer_with(R"({"items":[1,2,3]})");
//   vcs->fail_with(404, "NOT_FOUND");
//
// By default a route answers {"ok":true}. A failure set with fail_with
// answers every route with that status and the service's error body
// {"error":{"code","message"}} until it is cleared.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

class VcsRoutes {
 public:
  static std::shared_ptr<VcsRoutes> install(FakeService& fake);

  // The JSON text every route answers from now on, with status 200.
  void answer_with(std::string json_body);
  // 401, 403, 404, 422, 500, ... with the service's error code; none:
  // normal again.
  void fail_with(std::optional<int> status, std::string code = "VALIDATION_ERROR");

  // What the routes answered, oldest first.
  std::vector<RecordedRequest> requests() const;
  void clear_requests();

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
