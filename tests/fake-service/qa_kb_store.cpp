/*
 * Registers create, list and single-item handlers that share one State, so what one request stores
 * the next one sees. The handlers capture the State itself instead of the QaKbStore, which keeps
 * the items alive even if the test drops its handle. Handlers and items() take the same mutex, so
 * a test can read while requests are served. A listing runs the stored items through kb_matches
 * and then slices the matches into a page.
 */
#include "qa_kb_store.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qx::testing {

struct QaKbStore::State {
  mutable std::mutex mu;
  std::vector<nlohmann::json> items;
  // Only counts up, so the id of a deleted item is not handed out again.
  unsigned next = 1;
};

namespace {

using KbJson = nlohmann::json;

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters stay intact.
std::string kb_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

bool kb_contains(const KbJson& item, const char* member, const std::string& needle) {
  auto it = item.find(member);
  return it != item.end() && it->is_string() && kb_lower(it->get<std::string>()).find(kb_lower(needle)) != std::string::npos;
}

// Judges one query pair. Paging names pass because they cut the list later; a name the item lacks,
// or holds as something other than a string, rejects the item, so a parameter no item carries
// empties the listing.
bool kb_matches(const KbJson& item, const std::string& name, const std::string& value) {
  if (name == "page" || name == "per_page") return true;
  if (name == "q") return kb_contains(item, "title", value) || kb_contains(item, "content", value);
  if (name == "tag") {
    auto tags = item.find("tags");
    return tags != item.end() && tags->is_array() && std::find(tags->begin(), tags->end(), value) != tags->end();
  }
  auto it = item.find(name);
  return it != item.end() && it->is_string() && *it == value;
}

// Pads n to twelve hex digits in the last group: 26 ends in 00000000001a.
std::string kb_id(unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012x", n);
  return buf;
}

Reply kb_not_found() { return replies::error(404, "knowledge item not found"); }

}  // namespace

std::shared_ptr<QaKbStore> QaKbStore::install(FakeService& fake) {
  auto store = std::make_shared<QaKbStore>();
  store->state_ = std::make_shared<State>();
  std::shared_ptr<State> state = store->state_;

  fake.route("POST", "/api/v1/qa_agent/kb", [state](const RecordedRequest& r) {
    // With exceptions off, malformed JSON parses to a discarded value, which is not an object and
    // so gets the 422 too.
    KbJson item = KbJson::parse(r.body, nullptr, false);
    if (!item.is_object()) return replies::error(422, "body must be an object");
    std::lock_guard lock(state->mu);
    // Overwrites an id sent in the body; the counter moves only under the lock, so concurrent
    // creates get different ids.
    item["id"] = kb_id(state->next++);
    // The service stamps what a client never sends: creator, times, and the
    // workspace of the request when the body names none.
    if (!item.contains("workspace_id") || item["workspace_id"].is_null()) {
      if (auto header = r.header("X-Workspace-Id")) item["workspace_id"] = *header;
    }
    item["created_by"] = kFakeQaKbCreator;
    item["created_at"] = "2026-01-01T00:00:00Z";
    item["updated_at"] = "2026-01-01T00:00:00Z";
    state->items.push_back(item);
    return replies::json(item.dump(), 201);
  });
  fake.route("GET", "/api/v1/qa_agent/kb", [state](const RecordedRequest& r) {
    const auto params = query_pairs(r.query);
    std::int64_t page = 1;
    std::int64_t per_page = 20;
    for (const auto& [name, value] : params) {
      if (name == "page") page = std::max<std::int64_t>(1, std::stoll(value));
      if (name == "per_page") per_page = std::max<std::int64_t>(1, std::stoll(value));
    }
    std::lock_guard lock(state->mu);
    KbJson matched = KbJson::array();
    for (const KbJson& item : state->items) {
      if (std::all_of(params.begin(), params.end(), [&](const auto& p) { return kb_matches(item, p.first, p.second); }))
        matched.push_back(item);
    }
    KbJson items = KbJson::array();
    // The clamps above keep this offset from going negative. Page 3 of 20 starts at index 40, so
    // 45 matches give five items; a page past the end gives an empty list with the full total.
    for (std::size_t i = static_cast<std::size_t>((page - 1) * per_page);
         i < matched.size() && items.size() < static_cast<std::size_t>(per_page); ++i) {
      items.push_back(matched[i]);
    }
    KbJson out = {{"items", items}, {"total", matched.size()}, {"page", page}, {"per_page", per_page}};
    return replies::json(out.dump());
  });
  fake.route("*", "/api/v1/qa_agent/kb/:id", [state](const RecordedRequest& r) {
    const std::string id = r.path.substr(r.path.rfind('/') + 1);
    std::lock_guard lock(state->mu);
    auto it = std::find_if(state->items.begin(), state->items.end(), [&](const KbJson& i) { return i["id"] == id; });
    if (it == state->items.end()) return kb_not_found();
    if (r.method == "GET") return replies::json(it->dump());
    if (r.method == "DELETE") {
      state->items.erase(it);
      return replies::no_content();
    }
    if (r.method == "PATCH") {
      KbJson change = KbJson::parse(r.body, nullptr, false);
      if (!change.is_object()) return replies::error(422, "body must be an object");
      // The merge is shallow: a nested object or array is replaced whole, and null is stored, not
      // taken as a removal. The stamp follows the loop so that it wins over an updated_at in the
      // body.
      for (auto& [name, value] : change.items()) (*it)[name] = value;
      (*it)["updated_at"] = "2026-01-02T00:00:00Z";
      return replies::json(it->dump());
    }
    return replies::error(405, "method not allowed");
  });
  return store;
}

std::vector<nlohmann::json> QaKbStore::items() const {
  std::lock_guard lock(state_->mu);
  return state_->items;
}

}  // namespace qx::testing
