// A stateful stand-in for the Q&A knowledge base of the cloud API,
// installed on a FakeService: items created through POST /qa_agent/kb can be
// listed, fetched, changed (PATCH, set members replace stored ones) and
// deleted again.
//
//   auto kb = QaKbStore::install(fake);
//   ... POST /api/v1/qa_agent/kb, GET /api/v1/qa_agent/kb?kind=faq ...
//   EXPECT_EQ(kb->items().size(), 1u);
//
// A created item gets `id`, `created_by` (kFakeQaKbCreator), `created_at`
// and `updated_at`, and the request's X-Workspace-Id as `workspace_id` when
// the body names none; a change moves `updated_at` a day on.
// A listing is {"items": [...], "total", "page", "per_page"} in creation
// order, filtered by equality on workspace_id, project_id, kind and
// created_by, by `tag` as one of the item's tags and by `q` as a
// case-insensitive part of the title or content; `page` (from 1) and
// `per_page` (20 by default) cut it. Unknown ids answer 404; a delete
// answers 204.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

inline constexpr std::string_view kFakeQaKbCreator = "00000000-0000-4000-8000-0000000000cc";

class QaKbStore {
 public:
  static std::shared_ptr<QaKbStore> install(FakeService& fake);

  // The stored items in creation order.
  std::vector<nlohmann::json> items() const;

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
