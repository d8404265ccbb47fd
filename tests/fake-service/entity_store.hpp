// A stateful stand-in for the planning-record collections of the cloud API
// (tickets, handoffs, goals, ... thirteen segments), installed on a
// FakeService: POST /{segment} stores the body with an id and a creation
// time, GET /{segment} lists a collection, GET, PATCH (set members replace
// stored ones) and DELETE /{segment}/{id} work on one record, and POST
// /goals/{goal}/key-results stores a key result with that `goal_id`.
//
//   auto entities = EntityStore::install(fake);
//   entities->seed("tickets", {{"id", "..."}, {"title", "Fix login"}});
//   entities->set_list_shape(EntityStore::ListShape::data_items);
//   entities->fail_with(403);
//
// A listing holds the collection's records in creation order, filtered by
// equality on each query parameter whose name is a string member of the
// record (`limit` cuts the list; `query` is not a search here: every record
// comes back, so a test chooses the lookup candidates exactly). Unknown ids
// answer 404; a failure set with fail_with answers every request of the
// store with that status until it is cleared. Requests are recorded by the
// FakeService as always.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

class EntityStore {
 public:
  // The three shapes the service answers a list with.
  enum class ListShape { array, items, data_items };

  static std::shared_ptr<EntityStore> install(FakeService& fake);

  // Stores a record as it is (it must carry its own "id").
  void seed(std::string_view segment, nlohmann::json record);
  // The collection in creation order.
  std::vector<nlohmann::json> records(std::string_view segment) const;

  void set_list_shape(ListShape shape);
  // 401, 403, 404, 500, ...: every request answers with it; none: normal again.
  void fail_with(std::optional<int> status);

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
