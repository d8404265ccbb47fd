/*
 * Answers the coordination routes of a fake HTTP service from JSON records held in memory.
 * Installing builds one state block, which the route handlers and the returned store share, so
 * what a test seeds shows up in replies and what a request changes can be read back. A request
 * passes through a wrapper that locks the state and checks for a forced failure, then reaches its
 * route's lambda, which wraps its result under "data" or "error". The seeding and reading methods
 * take the same lock.
 */
#include "coordination_store.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

namespace qx::testing {

using CoordJson = nlohmann::json;

// Defined here so that the header needs only the forward declaration of the JSON type. Every other
// field is read and written under mu.
struct CoordinationStore::State {
  mutable std::mutex mu;
  std::vector<CoordJson> check_ins;
  std::vector<CoordJson> items;
  std::vector<CoordJson> notices;
  CoordJson settings = {{"enabled", true}, {"workspace_enabled", true}, {"project_enabled", true}};
  // Number for the next created item's id. It advances only after a body passes its checks, so a
  // rejected create uses up no id.
  unsigned next = 1;
  // Empty means the routes answer normally; failure_code is read only while this is set.
  std::optional<int> failure;
  std::string failure_code;
};

namespace {

using CoordState = CoordinationStore::State;

Reply coord_error(int status, std::string_view code, std::string_view message) {
  return replies::json(CoordJson{{"error", {{"code", code}, {"message", message}}}}.dump(), status);
}

Reply coord_data(const CoordJson& data, int status = 200) {
  return replies::json(CoordJson{{"data", data}}.dump(), status);
}

// Segment i of the path, counting "api" as 0.
std::string coord_segment(const std::string& path, std::size_t index) {
  // Starts past the leading slash. For "/api/v1/coordinations/abc" and index 3, start moves 1, 5,
  // 8, 22, and the result is "abc". A path with too few segments gives an empty string.
  std::size_t start = 1;
  for (std::size_t i = 0; i < index; ++i) {
    start = path.find('/', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  // For the last segment find returns npos; the count is then far longer than the rest of the
  // path, and substr cuts it at the end.
  return path.substr(start, path.find('/', start) - start);
}

// The first record with the id wins. The pointer goes into the vector, so use it only under the
// lock and before anything is appended to that vector.
CoordJson* coord_find(std::vector<CoordJson>& records, const std::string& id) {
  for (CoordJson& record : records) {
    if (record.value("id", "") == id) return &record;
  }
  return nullptr;
}

// The number becomes twelve hex digits with leading zeros, so 1 ends in 000000000001 and 26 in
// 00000000001a. The text is always 36 characters, which fits the buffer.
std::string coord_id(unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "c0000000-0000-4000-8000-%012x", n);
  return buf;
}

// Each route answers the set failure first.
template <class F>
Handler coord_route(const std::shared_ptr<CoordState>& state, F answer) {
  // The handler holds its own reference to the state, so the routes keep working after the test
  // drops the store. The lock is held through the whole answer and is not recursive: an answer
  // must not call the store's public methods.
  return [state, answer](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    // Checked before the body is looked at, so a refused request changes no records.
    if (state->failure) return coord_error(*state->failure, state->failure_code, "refused on demand");
    return answer(*state, r);
  };
}

// The earlier status is not checked, so a dismissed notice can still become acked. Any status
// other than "pending" takes the notice out of the inbox.
Reply coord_notice_change(CoordState& s, const RecordedRequest& r, const char* status) {
  // Segments: api, v1, coordination, notices, {id}, verb.
  CoordJson* notice = coord_find(s.notices, coord_segment(r.path, 4));
  if (notice == nullptr) return coord_error(404, "NOT_FOUND", "notice not found");
  (*notice)["status"] = status;
  return coord_data(*notice);
}

}  // namespace

std::shared_ptr<CoordinationStore> CoordinationStore::install(FakeService& fake) {
  auto store = std::make_shared<CoordinationStore>();
  // Only this call sets state_, and the other methods dereference it, so a store must come from
  // install. Each install starts with empty records.
  store->state_ = std::make_shared<State>();
  const std::shared_ptr<State>& state = store->state_;

  fake.route("POST", "/api/v1/coordination/check-in",
             coord_route(state, [](CoordState& s, const RecordedRequest& r) {
               // With exceptions off, malformed JSON yields a discarded value, which is not an
               // object and so ends in the 422 below.
               CoordJson body = CoordJson::parse(r.body, nullptr, false);
               if (!body.is_object() || !body.contains("session_id")) {
                 return coord_error(422, "VALIDATION_ERROR", "session_id is required");
               }
               s.check_ins.push_back(body);
               return coord_data({{"session_id", body["session_id"]}, {"recorded", true}});
             }));
  fake.route("GET", "/api/v1/coordination/inbox",
             coord_route(state, [](CoordState& s, const RecordedRequest& r) {
               std::optional<std::size_t> limit;
               for (const auto& [name, value] : query_pairs(r.query)) {
                 // A negative limit counts as 0 and gives an empty list; without the parameter
                 // nothing is cut.
                 if (name == "limit") limit = static_cast<std::size_t>(std::max(0LL, std::stoll(value)));
               }
               CoordJson pending = CoordJson::array();
               for (const CoordJson& notice : s.notices) {
                 if (notice.value("status", "pending") == "pending") pending.push_back(notice);
               }
               // Taken before the cut: three pending notices with limit=2 give two notices,
               // total_pending 3 and truncated true.
               const std::size_t total = pending.size();
               if (limit && pending.size() > *limit) pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(*limit), pending.end());
               return coord_data({{"notices", pending},
                                  {"items", s.items},
                                  {"total_pending", total},
                                  {"truncated", pending.size() < total}});
             }));
  fake.route("POST", "/api/v1/coordinations",
             coord_route(state, [](CoordState& s, const RecordedRequest& r) {
               CoordJson item = CoordJson::parse(r.body, nullptr, false);
               if (!item.is_object() || !item.contains("title") || !item["title"].is_string()) {
                 return coord_error(422, "VALIDATION_ERROR", "title is required");
               }
               // Replaces any id the client sent.
               item["id"] = coord_id(s.next++);
               s.items.push_back(item);
               return coord_data(item, 201);
             }));
  fake.route("GET", "/api/v1/coordinations/:id",
             coord_route(state, [](CoordState& s, const RecordedRequest& r) {
               const CoordJson* item = coord_find(s.items, coord_segment(r.path, 3));
               if (item == nullptr) return coord_error(404, "NOT_FOUND", "coordination item not found");
               return coord_data(*item);
             }));
  fake.route("GET", "/api/v1/coordination/notices/:id",
             coord_route(state, [](CoordState& s, const RecordedRequest& r) {
               const CoordJson* notice = coord_find(s.notices, coord_segment(r.path, 4));
               if (notice == nullptr) return coord_error(404, "NOT_FOUND", "notice not found");
               return coord_data(*notice);
             }));
  fake.route("POST", "/api/v1/coordination/notices/:id/ack",
             coord_route(state, [](CoordState& s, const RecordedRequest& r) {
               return coord_notice_change(s, r, "acked");
             }));
  fake.route("POST", "/api/v1/coordination/notices/:id/dismiss",
             coord_route(state, [](CoordState& s, const RecordedRequest& r) {
               return coord_notice_change(s, r, "dismissed");
             }));
  fake.route("POST", "/api/v1/coordination/notices/:id/reply",
             coord_route(state, [](CoordState& s, const RecordedRequest& r) {
               CoordJson* notice = coord_find(s.notices, coord_segment(r.path, 4));
               if (notice == nullptr) return coord_error(404, "NOT_FOUND", "notice not found");
               const CoordJson body = CoordJson::parse(r.body, nullptr, false);
               if (!body.is_object() || !body.contains("message") || !body["message"].is_string()) {
                 return coord_error(422, "VALIDATION_ERROR", "message is required");
               }
               // Indexing adds a null "replies" when the notice has none, and the next line turns
               // it into an array.
               CoordJson& answers = (*notice)["replies"];
               if (!answers.is_array()) answers = CoordJson::array();
               for (const CoordJson& earlier : answers) {
                 if (earlier == body["message"]) return coord_data({{"created", false}});
               }
               // The status stays as it was, so a pending notice remains in the inbox after a
               // reply.
               answers.push_back(body["message"]);
               CoordJson answer = {{"id", (*notice)["id"]}};
               // The check matters because indexing a missing key would add a null to the stored
               // notice.
               if (notice->contains("from_session_id")) answer["to_session_id"] = (*notice)["from_session_id"];
               return coord_data({{"created", true}, {"notice", answer}});
             }));
  fake.route("GET", "/api/v1/coordination/settings",
             coord_route(state, [](CoordState& s, const RecordedRequest&) { return coord_data(s.settings); }));
  fake.route("PATCH", "/api/v1/coordination/settings",
             coord_route(state, [](CoordState& s, const RecordedRequest& r) {
               const CoordJson body = CoordJson::parse(r.body, nullptr, false);
               if (!body.is_object() || !body.contains("enabled") || !body["enabled"].is_boolean()) {
                 return coord_error(422, "VALIDATION_ERROR", "enabled must be a boolean");
               }
               // Only "enabled" is read from the body; values sent for the other two keys are
               // ignored.
               for (const char* key : {"enabled", "workspace_enabled", "project_enabled"}) {
                 s.settings[key] = body["enabled"];
               }
               return coord_data(s.settings);
             }));
  return store;
}

void CoordinationStore::seed_notice(nlohmann::json notice) {
  std::lock_guard lock(state_->mu);
  // A status given by the test is kept, so a notice can be seeded as already acked.
  if (!notice.contains("status")) notice["status"] = "pending";
  state_->notices.push_back(std::move(notice));
}

void CoordinationStore::seed_item(nlohmann::json item) {
  std::lock_guard lock(state_->mu);
  state_->items.push_back(std::move(item));
}

// Returns a copy made under the lock, so later requests do not alter what the test holds.
std::vector<nlohmann::json> CoordinationStore::check_ins() const {
  std::lock_guard lock(state_->mu);
  return state_->check_ins;
}

// Seeded and created items together, in the order they were added.
std::vector<nlohmann::json> CoordinationStore::items() const {
  std::lock_guard lock(state_->mu);
  return state_->items;
}

std::optional<nlohmann::json> CoordinationStore::notice(const std::string& id) const {
  std::lock_guard lock(state_->mu);
  for (const CoordJson& notice : state_->notices) {
    if (notice.value("id", "") == id) return notice;
  }
  return std::nullopt;
}

// Passing nullopt clears the failure, and the code stored with it is then unused.
void CoordinationStore::fail_with(std::optional<int> status, std::string code) {
  std::lock_guard lock(state_->mu);
  state_->failure = status;
  state_->failure_code = std::move(code);
}

}  // namespace qx::testing
