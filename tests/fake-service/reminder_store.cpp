/*
 * Keeps reminders in memory and answers the list, create and change routes from them. install()
 * makes one State and hands it to both the returned store and each route, so seed() and
 * fail_with() act on the next request and reminders() shows what requests changed. Requests pass
 * through reminder_route, which takes the lock and checks for a forced failure before the route's
 * own function runs.
 */
#include "reminder_store.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

namespace qx::testing {

using ReminderJson = nlohmann::json;

// One mutex guards every field, since tests and request handlers reach them through the same
// shared_ptr.
struct ReminderStore::State {
  mutable std::mutex mu;
  std::vector<ReminderJson> reminders;
  unsigned next = 1;
  std::optional<int> failure;
  std::string failure_code;
};

namespace {

using ReminderState = ReminderStore::State;

Reply reminder_error(int status, std::string_view code, std::string_view message) {
  return replies::json(ReminderJson{{"error", {{"code", code}, {"message", message}}}}.dump(),
                       status);
}

// A missing or non-string member never matches, while an empty needle matches any string member.
bool reminder_has_text(const ReminderJson& reminder, const char* key, const std::string& needle) {
  const auto it = reminder.find(key);
  return it != reminder.end() && it->is_string() &&
         it->get<std::string>().find(needle) != std::string::npos;
}

// Filters are combined with AND, then the limit is applied. The caller must hold the lock.
Reply reminder_listing(const ReminderState& s, const RecordedRequest& r, bool active) {
  ReminderJson out = ReminderJson::array();
  std::int64_t limit = 0;
  const auto params = query_pairs(r.query);
  for (const ReminderJson& reminder : s.reminders) {
    // A reminder seeded without a status counts as pending, both for the active list and for the
    // status filter.
    const std::string status = reminder.value("status", "pending");
    if (active && status != "pending" && status != "snoozed") continue;
    bool keep = true;
    for (const auto& [name, value] : params) {
      if (name == "limit") {
        limit = std::stoll(value);
      } else if (name == "context") {
        keep = keep && (reminder_has_text(reminder, "title", value) ||
                        reminder_has_text(reminder, "content", value));
      } else if (name == "status") {
        keep = keep && status == value;
      } else {
        // Any other parameter name is a filter too: a reminder lacking that member, or holding a
        // non-string value there, is dropped, because the query value is compared as a string.
        keep = keep && reminder.contains(name) && reminder[name] == value;
      }
    }
    if (keep) out.push_back(reminder);
  }
  if (limit > 0 && out.size() > static_cast<std::size_t>(limit)) {
    out.erase(out.begin() + limit, out.end());
  }
  // Taken after the cut, so it counts the rows returned: three matches with limit=2 give two rows
  // and a total of 2. It is also read before out is moved from.
  const std::size_t total = out.size();
  return replies::json(ReminderJson{{"reminders", std::move(out)}, {"total", total}}.dump());
}

std::string reminder_id(unsigned n) {
  char buf[40];
  // Twelve hex digits, zero-padded, so 1 ends in 000000000001 and 10 in 00000000000a. The text is
  // 36 characters and fits the buffer with its terminator.
  std::snprintf(buf, sizeof buf, "e0000000-0000-4000-8000-%012x", n);
  return buf;
}

// Segments: api, v1, reminders, {id}, verb.
std::string reminder_path_id(const std::string& path) {
  const std::string prefix = "/api/v1/reminders/";
  // "/api/v1/reminders/abc/snooze" leaves "abc/snooze" and then "abc". The path must begin with
  // the prefix; substr throws when the path is shorter.
  const std::string rest = path.substr(prefix.size());
  return rest.substr(0, rest.find('/'));
}

template <class F>
Handler reminder_route(const std::shared_ptr<ReminderState>& state, F answer) {
  // The lambda holds its own shared_ptr, so the routes keep working after the test drops the
  // store. The mutex is not recursive and stays held during answer, which therefore must not call
  // the store's public methods.
  return [state, answer](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    // Checked before answer runs, so a refused request neither creates nor changes a reminder.
    if (state->failure) {
      return reminder_error(*state->failure, state->failure_code, "refused on demand");
    }
    return answer(*state, r);
  };
}

Reply reminder_change(ReminderState& s, const RecordedRequest& r, const char* status) {
  const std::string id = reminder_path_id(r.path);
  for (ReminderJson& reminder : s.reminders) {
    // The first reminder with the id is changed; a later duplicate is never reached.
    if (reminder.value("id", "") != id) continue;
    reminder["status"] = status;
    // Parsing without exceptions makes an empty or malformed body a non-object, so the status
    // still changes and only the "until" step is skipped. That step applies to all three verbs.
    const ReminderJson body = ReminderJson::parse(r.body, nullptr, false);
    if (body.is_object() && body.contains("until")) reminder["remind_at"] = body["until"];
    return replies::json(ReminderJson{{"reminder", reminder}}.dump());
  }
  return reminder_error(404, "NOT_FOUND", "reminder not found");
}

}  // namespace

std::shared_ptr<ReminderStore> ReminderStore::install(FakeService& fake) {
  auto store = std::make_shared<ReminderStore>();
  store->state_ = std::make_shared<State>();
  const std::shared_ptr<State>& state = store->state_;

  fake.route("GET", "/api/v1/reminders",
             reminder_route(state, [](ReminderState& s, const RecordedRequest& r) {
               return reminder_listing(s, r, false);
             }));
  fake.route("GET", "/api/v1/reminders/active",
             reminder_route(state, [](ReminderState& s, const RecordedRequest& r) {
               return reminder_listing(s, r, true);
             }));
  fake.route("POST", "/api/v1/reminders",
             reminder_route(state, [](ReminderState& s, const RecordedRequest& r) {
               ReminderJson reminder = ReminderJson::parse(r.body, nullptr, false);
               if (!reminder.is_object() || !reminder.contains("title") ||
                   !reminder.contains("remind_at")) {
                 return reminder_error(422, "VALIDATION_ERROR", "title and remind_at are required");
               }
               // Overwrites any id or status the client sent. The counter moves only after
               // validation, so a rejected create uses up no number.
               reminder["id"] = reminder_id(s.next++);
               reminder["status"] = "pending";
               s.reminders.push_back(reminder);
               return replies::json(ReminderJson{{"reminder", reminder}}.dump(), 201);
             }));
  fake.route("POST", "/api/v1/reminders/:id/snooze",
             reminder_route(state, [](ReminderState& s, const RecordedRequest& r) {
               return reminder_change(s, r, "snoozed");
             }));
  fake.route("POST", "/api/v1/reminders/:id/complete",
             reminder_route(state, [](ReminderState& s, const RecordedRequest& r) {
               return reminder_change(s, r, "completed");
             }));
  fake.route("POST", "/api/v1/reminders/:id/dismiss",
             reminder_route(state, [](ReminderState& s, const RecordedRequest& r) {
               return reminder_change(s, r, "dismissed");
             }));
  return store;
}

void ReminderStore::seed(nlohmann::json reminder) {
  std::lock_guard lock(state_->mu);
  state_->reminders.push_back(std::move(reminder));
}

std::vector<nlohmann::json> ReminderStore::reminders() const {
  std::lock_guard lock(state_->mu);
  return state_->reminders;
}

void ReminderStore::fail_with(std::optional<int> status, std::string code) {
  std::lock_guard lock(state_->mu);
  // nullopt clears the failure; the code is stored regardless but read only while a status is set.
  state_->failure = status;
  state_->failure_code = std::move(code);
}

}  // namespace qx::testing
