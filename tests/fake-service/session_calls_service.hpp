// Stateful stand-ins for the lesson, memory-search and decision-trace
// routes of the cloud API, over the events of a MemoryStore:
// what a test captures through POST /memory/events is what a later memory
// search or trace finds.
//
//   auto store = MemoryStore::install(fake);
//   auto calls = SessionCallsService::install(fake, store);
//   calls->set_lessons_offered(false);   // GET /lessons answers 404
//
// - GET /lessons: the seeded lessons, filtered by `query` (part of the
//   title, any case) and `category`, as {"items": [...], "total": n}.
// - PATCH /lessons/{id}: the body's non-null members set on the lesson,
//   answered {"data": lesson}; DELETE /lessons/{id}: removed, {"deleted":
//   true, "id"}; POST /lessons/{id}/supersede: marked superseded, answered
//   with the body's `successor_id`, else a new lesson under `successor`.
//   Each answers 404 for an unknown id and while lessons are not offered.
// - POST /memory/search: stored events whose `event_type` is one of the
//   body's `event_types` (when not null), whose `workspace_id` equals the
//   body's (when not null) and whose title or content holds the query (any
//   case; an empty query holds everywhere), cut at a positive `limit`, as
//   {"data": {"items": [...], "total": n}}.
// - POST /memory/search/decisions/trace: stored events of type "decision"
//   whose title holds the query, as {"decisions": [...], "total": n}.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "fake_service.hpp"
#include "memory_store.hpp"

namespace qx::testing {

class SessionCallsService {
 public:
  static std::shared_ptr<SessionCallsService> install(FakeService& fake,
                                                      std::shared_ptr<MemoryStore> store);

  // Stores a lesson for GET /lessons (id filled in when missing).
  nlohmann::json seed_lesson(const nlohmann::json& fields);
  std::vector<nlohmann::json> lessons() const;
  void set_lessons_offered(bool offered);

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
