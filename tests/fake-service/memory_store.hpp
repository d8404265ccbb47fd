// A small stateful stand-in for the memory item endpoints of the cloud API,
// installed on a FakeService: what a test creates can be listed, found by
// title, fetched, changed and deleted again, per item kind.
//
//   auto store = MemoryStore::install(fake);
//   ... POST /api/v1/tasks, GET /api/v1/tasks?workspace_id=..., DELETE ...
//   EXPECT_EQ(store->items(StoreKind::tasks).size(), 0u);
//
// Replies wrap the item or the list in {"data": ...}; a listing is
// {"items": [...], "total": n} in creation order, filtered by equality on
// the id, status, priority, personal and type parameters, by `query` as a
// case-insensitive part of the title, cut at `limit` or `per_page`; other
// parameters are ignored. Unknown ids answer 404. Plans list as a bare
// array, and a plan fetched with include_tasks=true carries the stored
// tasks of its `plan_id`.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

enum class StoreKind : std::uint8_t { tasks, todos, diagrams, docs, nodes, events, plans };

class MemoryStore {
 public:
  // Routes, per kind: create, list (with its filters), get, update
  // (PATCH, PUT for nodes and events), delete; and POST
  // /todos/{id}/complete. Routes registered on `fake` later still win.
  static std::shared_ptr<MemoryStore> install(FakeService& fake);

  // Stores an item without a request, as a create would (id, created_at,
  // updated_at filled in when missing); returns the stored object.
  nlohmann::json seed(StoreKind kind, const nlohmann::json& fields);
  // The stored items of one kind, in creation order.
  std::vector<nlohmann::json> items(StoreKind kind) const;
  // The stored item with this id, or null.
  nlohmann::json find(StoreKind kind, std::string_view id) const;

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
