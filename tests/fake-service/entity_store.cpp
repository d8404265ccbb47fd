/*
 * Serves create, list, read, patch and delete requests for planning records from memory, through
 * handlers registered on a FakeService. install builds one shared State and gives the handlers a
 * pointer to it, so seeding and switches made through the EntityStore shape what the routes answer
 * next. Handlers run on the fake's server thread while a test calls the public methods from its
 * own, so both sides take the State mutex first; the helper functions expect it to be held
 * already. A set failure is checked before anything else in a handler.
 */
#include "entity_store.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace qx::testing {

struct EntityStore::State {
  mutable std::mutex mu;
  // The transparent comparator lets records() look up a string_view without building a string.
  std::map<std::string, std::vector<nlohmann::json>, std::less<>> collections;
  ListShape shape = ListShape::items;
  std::optional<int> failure;
  // Feeds the generated ids. One counter serves all collections, so two of them do not hand out
  // the same id.
  unsigned next = 1;
};

namespace {

using EntityJson = nlohmann::json;

constexpr const char* kEntityStoreSegments[] = {
    "tickets",  "handoffs",    "backlog-views", "incidents", "releases",
    "experiments", "goals",    "key-results",   "sprints",   "reviews",
    "risks",    "discussions", "coordinations"};

std::string entity_store_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decodes a full escape with two hex digits: "a%20b" becomes "a b", while "50%" and "%zz" pass
    // through unchanged. The digit check also keeps stoi from throwing.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> entity_store_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    // Without a further '&', amp is npos and substr takes the rest, so "a=1&b" gives {a, 1} and
    // {b, ""}.
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    params.emplace_back(entity_store_decode(pair.substr(0, eq)),
                        eq == std::string_view::npos ? std::string()
                                                     : entity_store_decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

std::string entity_store_id(unsigned n) {
  char buf[40];
  // 255 gives an id ending in "-0000000000ff"; the 36 characters and the terminator fit in buf.
  std::snprintf(buf, sizeof buf, "e0000000-0000-4000-8000-%012x", n);
  return buf;
}

std::string entity_store_tail(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::optional<Reply> entity_store_failure(const EntityStore::State& state) {
  if (!state.failure) return std::nullopt;
  return replies::error(*state.failure, "entity store failure " + std::to_string(*state.failure));
}

bool entity_store_matches(const EntityJson& record, const std::string& name,
                          const std::string& value) {
  if (name == "limit" || name == "query") return true;
  const auto it = record.find(name);
  // A record that lacks the member, or holds it as a non-string, passes: status=open keeps a
  // record without a status and drops one whose status is "done".
  return it == record.end() || !it->is_string() || *it == value;
}

Reply entity_store_list(EntityStore::State& state, const std::string& segment,
                        const RecordedRequest& r) {
  const auto params = entity_store_query(r.query);
  std::size_t limit = SIZE_MAX;
  for (const auto& [name, value] : params) {
    // A negative limit is clamped to 0 and gives an empty list; without the clamp the cast would
    // turn it into a huge one.
    if (name == "limit") limit = static_cast<std::size_t>(std::max(0LL, std::stoll(value)));
  }
  EntityJson items = EntityJson::array();
  for (const EntityJson& record : state.collections[segment]) {
    if (items.size() >= limit) break;
    if (std::all_of(params.begin(), params.end(),
                    [&](const auto& p) { return entity_store_matches(record, p.first, p.second); })) {
      items.push_back(record);
    }
  }
  switch (state.shape) {
    case EntityStore::ListShape::array:
      return replies::json(items.dump());
    case EntityStore::ListShape::items:
      // The total counts what is returned, after filter and limit: three matches with limit=2
      // report 2.
      return replies::json(EntityJson{{"items", items}, {"total", items.size()}}.dump());
    case EntityStore::ListShape::data_items:
      return replies::json(EntityJson{{"data", {{"items", items}, {"total", items.size()}}}}.dump());
  }
  return replies::json(items.dump());
}

Reply entity_store_create(EntityStore::State& state, const std::string& segment,
                          const RecordedRequest& r, std::optional<std::string> goal) {
  // With exceptions off, malformed JSON yields a discarded value, which is not an object, so it
  // ends in 422 as well and uses up no id.
  EntityJson record = EntityJson::parse(r.body, nullptr, false);
  if (!record.is_object()) return replies::error(422, "body must be an object");
  // Set after parsing, so an "id" or "created_at" sent by the client is overwritten.
  record["id"] = entity_store_id(state.next++);
  record["created_at"] = "2026-01-01T00:00:00Z";
  if (goal) record["goal_id"] = *goal;
  state.collections[segment].push_back(record);
  return replies::json(record.dump(), 201);
}

Reply entity_store_record(EntityStore::State& state, const std::string& segment,
                          const RecordedRequest& r) {
  auto& records = state.collections[segment];
  const std::string id = entity_store_tail(r.path);
  auto it = std::find_if(records.begin(), records.end(),
                         [&](const EntityJson& record) { return record.value("id", "") == id; });
  // The lookup comes before the method checks, so an unknown id gets 404 whatever the method.
  if (it == records.end()) return replies::error(404, "entity not found");
  if (r.method == "GET") return replies::json(it->dump());
  if (r.method == "DELETE") {
    records.erase(it);
    return replies::json(EntityJson{{"id", id}, {"deleted", true}}.dump());
  }
  if (r.method == "PATCH") {
    const EntityJson change = EntityJson::parse(r.body, nullptr, false);
    if (!change.is_object()) return replies::error(422, "body must be an object");
    // Members are replaced whole: a nested object is not merged, and a null is stored as null.
    for (const auto& [name, value] : change.items()) (*it)[name] = value;
    return replies::json(it->dump());
  }
  return replies::error(405, "method not allowed");
}

}  // namespace

std::shared_ptr<EntityStore> EntityStore::install(FakeService& fake) {
  auto store = std::make_shared<EntityStore>();
  store->state_ = std::make_shared<State>();
  // The handlers capture the state, not the store, so they keep working after the caller drops the
  // returned pointer.
  std::shared_ptr<State> state = store->state_;

  for (const char* name : kEntityStoreSegments) {
    const std::string segment = name;
    const std::string collection = "/api/v1/" + segment;
    fake.route("*", collection, [state, segment](const RecordedRequest& r) {
      std::lock_guard lock(state->mu);
      if (auto failure = entity_store_failure(*state)) return *failure;
      if (r.method == "GET") return entity_store_list(*state, segment, r);
      if (r.method == "POST") return entity_store_create(*state, segment, r, std::nullopt);
      return replies::error(405, "method not allowed");
    });
    fake.route("*", collection + "/:id", [state, segment](const RecordedRequest& r) {
      std::lock_guard lock(state->mu);
      if (auto failure = entity_store_failure(*state)) return *failure;
      return entity_store_record(*state, segment, r);
    });
  }
  fake.route("POST", "/api/v1/goals/:goal/key-results", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    if (auto failure = entity_store_failure(*state)) return *failure;
    // For "/api/v1/goals/g1/key-results" this leaves "/api/v1/goals/g1", whose tail "g1" becomes
    // the goal_id.
    const std::string goals = r.path.substr(0, r.path.rfind('/'));
    return entity_store_create(*state, "key-results", r, entity_store_tail(goals));
  });
  return store;
}

void EntityStore::seed(std::string_view segment, nlohmann::json record) {
  std::lock_guard lock(state_->mu);
  state_->collections[std::string(segment)].push_back(std::move(record));
}

std::vector<nlohmann::json> EntityStore::records(std::string_view segment) const {
  std::lock_guard lock(state_->mu);
  // find, unlike operator[], adds no empty collection for an unknown segment.
  const auto it = state_->collections.find(segment);
  return it == state_->collections.end() ? std::vector<nlohmann::json>() : it->second;
}

void EntityStore::set_list_shape(ListShape shape) {
  std::lock_guard lock(state_->mu);
  state_->shape = shape;
}

void EntityStore::fail_with(std::optional<int> status) {
  std::lock_guard lock(state_->mu);
  state_->failure = status;
}

}  // namespace qx::testing
