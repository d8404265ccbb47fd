// A stateful stand-in for the feeds API of the cloud service, installed on
// a FakeService: feeds (listed, created as topic feeds, got or created as
// the canonical feed of a workspace or project, updated and archived
// against their revision), their items and posts, read markers, feedback,
// curation runs, follows, share grants and sources, and the grounding
// list.
//
//   auto feeds = FeedStore::install(fake);
//   feeds->seed_feed({{"id", "..."}, {"name", "Team"}, {"revision", 3}});
//   feeds->seed_item("...feed id...", {{"id", "..."}, {"title", "Shipped"}});
//   feeds->fail_with(404, "NOT_FOUND");
//
// Unknown feeds, items, grants and sources answer 404 NOT_FOUND; a write
// whose expected_revision is not the feed's answers 409 CONFLICT. A failure
// set with fail_with answers every request of the store with that status
// and code (429 with a Retry-After of one second) until it is cleared.
// Requests are recorded by the FakeService as always.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

class FeedStore {
 public:
  static std::shared_ptr<FeedStore> install(FakeService& fake);

  // Stored as it is (it must carry its own "id"); "revision" and
  // "latest_sequence" default to 1 and 0 when it has none.
  void seed_feed(nlohmann::json feed);
  // Appended to the feed's items; a "sequence" is given when it has none.
  void seed_item(std::string_view feed_id, nlohmann::json item);
  // What GET /feeds/ground answers under "items".
  void set_ground_items(nlohmann::json items);

  // The stored feed, none for an unknown id.
  std::optional<nlohmann::json> feed(std::string_view feed_id) const;
  std::vector<nlohmann::json> items(std::string_view feed_id) const;

  // 401, 403, 404, 422, 429, ... with the service's error code; none:
  // normal again.
  void fail_with(std::optional<int> status, std::string code = "VALIDATION_ERROR");

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
