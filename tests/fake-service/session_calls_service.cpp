/*
 * Answers lesson, memory-search and decision-trace requests from in-memory data. Lessons live in a
 * `State` that the service object and the lesson handlers share, so a lesson seeded by a test
 * shows up in the next GET, and a PATCH over HTTP shows up in `lessons()`. The two search handlers
 * leave `State` alone and read events from the `MemoryStore` at each request. Handlers decode the
 * query or body with the helpers at the top, filter, and build list replies through `calls_list`.
 * `install` has to run first, as it creates the state that the other methods lock.
 */
#include "session_calls_service.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace qx::testing {
namespace {

using CallsJson = nlohmann::json;

// Folds ASCII letters alone, so the result doesn't depend on the locale and UTF-8 bytes pass
// through unchanged.
std::string calls_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The -1 for a non-digit is what lets `calls_decode` tell a real escape from a stray percent sign.
int calls_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns %XX into one byte: "%2F" gives 2 * 16 + 15 = 47, a slash. A cut-off or non-hex escape such
// as "%4" or "%zz" is copied as it stands, and a plus sign stays a plus.
std::string calls_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && calls_hex(text[i + 1]) >= 0 &&
        calls_hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(calls_hex(text[i + 1]) * 16 + calls_hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The first pair with the name wins. Names are compared undecoded and the value is decoded. A pair
// without "=" is skipped, so "query" alone counts as absent while "query=" gives an empty string;
// callers rely on that difference.
std::optional<std::string> calls_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      return calls_decode(pair.substr(eq + 1));
    }
    // The last pair has no "&" after it, so removing its size plus one would run past the end of
    // the view.
    if (pair.size() == query.size()) break;
    query.remove_prefix(pair.size() + 1);
  }
  return std::nullopt;
}

// A missing member and one that isn't a string both read as empty, so callers can compare without
// type checks.
std::string calls_text(const CallsJson& item, const char* name) {
  auto it = item.find(name);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The caller must pass the query already lowercased, since the item's text alone is folded here.
// Title and content are joined by one space and searched as a single string.
bool holds(const CallsJson& item, const std::string& lowered_query, bool with_content) {
  std::string text = calls_text(item, "title");
  if (with_content) text += " " + calls_text(item, "content");
  return calls_lower(text).find(lowered_query) != std::string::npos;
}

// Splits before decoding, so an escaped slash stays inside its segment: "/api/v1/lessons/a%2Fb"
// gives api, v1, lessons and "a/b". Starting at 1 skips the leading slash; a trailing slash adds
// an empty last segment.
std::vector<std::string> path_segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    out.push_back(calls_decode(path.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

Reply calls_list(const char* member, CallsJson found, bool wrapped) {
  // Read before `found` is moved from on the next line. The total is therefore the number of items
  // returned.
  const std::size_t total = found.size();
  CallsJson list{{member, std::move(found)}, {"total", total}};
  return replies::json((wrapped ? CallsJson{{"data", std::move(list)}} : list).dump());
}

}  // namespace

// Held by shared pointer in each lesson handler, so it outlives the service object when a test
// drops that. `mu` guards both other members.
struct SessionCallsService::State {
  std::mutex mu;
  std::vector<CallsJson> lessons;
  bool lessons_offered = true;
};

std::shared_ptr<SessionCallsService> SessionCallsService::install(
    FakeService& fake, std::shared_ptr<MemoryStore> store) {
  auto service = std::make_shared<SessionCallsService>();
  service->state_ = std::make_shared<State>();
  std::shared_ptr<State> state = service->state_;

  fake.route("GET", "/api/v1/lessons", [state](const RecordedRequest& request) {
    std::lock_guard lock(state->mu);
    if (!state->lessons_offered) return replies::error(404, "Not Found");
    // An absent parameter doesn't filter. An empty `category` does: it keeps the lessons whose
    // category reads as empty.
    const auto text = calls_param(request.query, "query");
    const auto category = calls_param(request.query, "category");
    CallsJson found = CallsJson::array();
    for (const auto& lesson : state->lessons) {
      if (text && !holds(lesson, calls_lower(*text), false)) continue;
      if (category && calls_text(lesson, "category") != *category) continue;
      found.push_back(lesson);
    }
    return calls_list("items", std::move(found), false);
  });

  // Segments: api, v1, lessons, {id}[, supersede].
  const auto lesson_at = [](State& st, const RecordedRequest& request) -> CallsJson* {
    // Index 3 is the id both with and without a trailing /supersede. The pointer returned below
    // points into `st.lessons`, so it holds just while the caller keeps the lock and doesn't add
    // or remove lessons.
    const std::string id = path_segments(request.path).at(3);
    for (auto& lesson : st.lessons) {
      if (calls_text(lesson, "id") == id) return &lesson;
    }
    return nullptr;
  };
  fake.route("PATCH", "/api/v1/lessons/:id", [state, lesson_at](const RecordedRequest& request) {
    std::lock_guard lock(state->mu);
    // Looked up before the body is parsed, so an unknown id with a malformed body gets 404, not
    // 400.
    CallsJson* lesson = state->lessons_offered ? lesson_at(*state, request) : nullptr;
    if (lesson == nullptr) return replies::error(404, "Not Found");
    // With exceptions turned off, bad JSON gives a discarded value, which is no object and so ends
    // in the 400 below.
    const CallsJson body = CallsJson::parse(request.body, nullptr, false);
    if (!body.is_object()) return replies::error(400, "Invalid body");
    for (const auto& [key, value] : body.items()) {
      if (!value.is_null()) (*lesson)[key] = value;
    }
    return replies::json(CallsJson{{"data", *lesson}}.dump());
  });
  fake.route("DELETE", "/api/v1/lessons/:id", [state, lesson_at](const RecordedRequest& request) {
    std::lock_guard lock(state->mu);
    CallsJson* lesson = state->lessons_offered ? lesson_at(*state, request) : nullptr;
    if (lesson == nullptr) return replies::error(404, "Not Found");
    // Copied first, because `lesson` points into the vector that the erase shifts. The erase drops
    // each lesson with this id, not just the one found.
    const std::string id = calls_text(*lesson, "id");
    std::erase_if(state->lessons, [&](const CallsJson& held) { return calls_text(held, "id") == id; });
    return replies::json(CallsJson{{"deleted", true}, {"id", id}}.dump());
  });
  fake.route("POST", "/api/v1/lessons/:id/supersede",
             [state, lesson_at](const RecordedRequest& request) {
               std::lock_guard lock(state->mu);
               CallsJson* lesson = state->lessons_offered ? lesson_at(*state, request) : nullptr;
               if (lesson == nullptr) return replies::error(404, "Not Found");
               const CallsJson body = CallsJson::parse(request.body, nullptr, false);
               if (!body.is_object()) return replies::error(400, "Invalid body");
               (*lesson)["superseded"] = true;
               // `lesson` must be read before the push_back below, which may reallocate the vector
               // and leave the pointer dangling.
               CallsJson reply = {{"superseded_id", calls_text(*lesson, "id")}};
               // A given successor id is echoed without a lookup. When it is missing, null or not
               // a string, a lesson is created from the body's title.
               if (body.value("successor_id", CallsJson()).is_string()) {
                 reply["successor_id"] = body["successor_id"];
               } else {
                 // Room for the 36 characters of a UUID and the terminator. The tail is the lesson
                 // count plus one in hex: with 15 lessons stored it ends in 000000000010.
                 char id[37];
                 std::snprintf(id, sizeof id, "00000000-0000-4000-9000-%012zx",
                               state->lessons.size() + 1);
                 CallsJson successor = {{"id", id}, {"title", body.value("title", CallsJson())}};
                 state->lessons.push_back(successor);
                 reply["successor"] = std::move(successor);
               }
               return replies::json(reply.dump());
             });

  fake.route("POST", "/api/v1/memory/search", [store](const RecordedRequest& request) {
    const CallsJson body = CallsJson::parse(request.body, nullptr, false);
    if (!body.is_object()) return replies::error(400, "Invalid body");
    const std::string query = calls_lower(body.value("query", std::string()));
    // Filters apply just when they have the expected type, so null or missing means no filter. An
    // empty `event_types` array is still a filter and matches no event.
    const CallsJson types = body.value("event_types", CallsJson());
    const CallsJson ws = body.value("workspace_id", CallsJson());
    // Zero stands for no limit; the loop treats a negative number the same way.
    const std::int64_t limit =
        body.contains("limit") && body["limit"].is_number_integer() ? body["limit"].get<std::int64_t>() : 0;
    CallsJson found = CallsJson::array();
    for (const auto& event : store->items(StoreKind::events)) {
      // Tested before the event is looked at, and counting matches rather than events scanned:
      // with a limit of 2 the loop goes on until two events have passed the filters.
      if (limit > 0 && static_cast<std::int64_t>(found.size()) >= limit) break;
      if (types.is_array() &&
          std::find(types.begin(), types.end(), event.value("event_type", CallsJson())) ==
              types.end()) {
        continue;
      }
      if (ws.is_string() && event.value("workspace_id", CallsJson()) != ws) continue;
      if (!holds(event, query, true)) continue;
      found.push_back(event);
    }
    return calls_list("items", std::move(found), true);
  });

  fake.route("POST", "/api/v1/memory/search/decisions/trace", [store](const RecordedRequest& request) {
    const CallsJson body = CallsJson::parse(request.body, nullptr, false);
    if (!body.is_object()) return replies::error(400, "Invalid body");
    const std::string query = calls_lower(body.value("query", std::string()));
    CallsJson found = CallsJson::array();
    for (const auto& event : store->items(StoreKind::events)) {
      // The type must match exactly, and the content isn't searched, unlike in the memory search
      // above.
      if (calls_text(event, "event_type") == "decision" && holds(event, query, false)) {
        found.push_back(event);
      }
    }
    return calls_list("decisions", std::move(found), false);
  });

  return service;
}

// Returns the lesson as stored, so a test can learn the generated id. Input that is no object is
// stored as an empty one with an id, and an id already given is kept.
CallsJson SessionCallsService::seed_lesson(const CallsJson& fields) {
  std::lock_guard lock(state_->mu);
  CallsJson lesson = fields.is_object() ? fields : CallsJson::object();
  if (!lesson.contains("id")) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-9000-%012zx", state_->lessons.size() + 1);
    lesson["id"] = id;
  }
  state_->lessons.push_back(lesson);
  return lesson;
}

// The copy is made under the lock, so a test can go through it while handlers change the stored
// lessons.
std::vector<CallsJson> SessionCallsService::lessons() const {
  std::lock_guard lock(state_->mu);
  return state_->lessons;
}

// Switches the four lesson routes together. The lessons are kept, so turning it back on brings
// them back.
void SessionCallsService::set_lessons_offered(bool offered) {
  std::lock_guard lock(state_->mu);
  state_->lessons_offered = offered;
}

}  // namespace qx::testing
