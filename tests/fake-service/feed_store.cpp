/*
 * Answers the feeds routes of a FakeService from JSON records held in memory. A request passes the
 * guard built in install, which locks the state, gives the forced failure if one is set and
 * otherwise calls the route function. Route functions and helpers don't lock, so they may run only
 * while the guard or a FeedStore member holds the mutex. The store and its handlers share one
 * state, which is how a test reads back what requests have written. Install comes first, since the
 * other members reach through the state it creates.
 */
#include "feed_store.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace qx::testing {

using FeedJson = nlohmann::json;

struct FeedStore::State {
  // Guards everything below. It is not recursive, so code already running under it must not call a
  // FeedStore member.
  mutable std::mutex mu;
  std::map<std::string, FeedJson, std::less<>> feeds;  // by id
  // Kept beside the map because the map sorts by id, while listing and the canonical lookup go by
  // age. An id stands here only if it is also in feeds.
  std::vector<std::string> order;                      // creation order of the ids
  // Each is keyed by feed id and holds its records in the order they were added. A feed may have
  // no entry yet.
  std::map<std::string, std::vector<FeedJson>, std::less<>> items, runs, shares, sources;
  FeedJson ground_items = FeedJson::array();
  // While set, this status answers in place of the routes.
  std::optional<int> failure;
  std::string failure_code;
  // One counter for all id groups, so a number is not used twice even across kinds of record.
  unsigned next = 1;
};

namespace {

using FeedState = FeedStore::State;

// Builds an id in UUID form, with the group letter completing its first block. The first feed is
// "feed0000-0000-4000-8000-000000000001", and a post made next is
// "feee0000-0000-4000-8000-000000000002". The text takes 36 characters and its terminator, which
// the buffer holds.
std::string feed_store_id(FeedState& state, char group) {
  char text[40];
  std::snprintf(text, sizeof text, "fee%c0000-0000-4000-8000-%012u", group, state.next++);
  return text;
}

// The nested code and message form the error body that this store's own refusals share; only the
// 429 of a forced failure is shaped elsewhere.
Reply feed_store_error(int status, std::string_view code, std::string_view message) {
  return replies::json(FeedJson{{"error", {{"code", code}, {"message", message}}}}.dump(), status);
}

Reply feed_store_missing(std::string_view what) {
  return feed_store_error(404, "NOT_FOUND", std::string(what) + " does not exist");
}

// Gives nothing when requests should be served normally. A 429 goes out as a rate-limit reply with
// a one-second retry, so the code given to fail_with has no effect there.
std::optional<Reply> feed_store_failure(const FeedState& state) {
  if (!state.failure) return std::nullopt;
  if (*state.failure == 429) return replies::rate_limited("feeds are busy", 1);
  return feed_store_error(*state.failure, state.failure_code, "refused on demand");
}

// Parses without exceptions. An empty body, malformed JSON or a non-object all become an empty
// object, so callers can look up members without checking the type first.
FeedJson feed_store_body(const RecordedRequest& r) {
  FeedJson body = FeedJson::parse(r.body, nullptr, false);
  return body.is_object() ? body : FeedJson::object();
}

// The path segments after "/api/v1/feeds/", percent-decoding left to the
// one route that takes free text.
std::vector<std::string> feed_store_segments(const std::string& path) {
  // The path must start with the prefix removed below, which the route patterns ensure.
  // "/api/v1/feeds/f1/items/i2" gives "f1", "items", "i2". A trailing slash adds no empty segment,
  // because the loop stops once nothing is left.
  std::vector<std::string> out;
  std::string_view rest(path);
  rest.remove_prefix(std::string_view("/api/v1/feeds/").size());
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    out.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

// Turns each "%" with two characters after it into one byte, so "w1%3Ap2" becomes "w1:p2". A "%"
// too near the end for two digits is kept as it stands, and "+" is not turned into a space.
std::string feed_store_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The first pair of that name wins. An absent parameter and an empty one both give an empty
// string, which callers take as not set.
std::string feed_store_param(const RecordedRequest& r, std::string_view name) {
  for (const auto& [key, value] : query_pairs(r.query)) {
    if (key == name) return value;
  }
  return {};
}

// Null for an unknown id. The pointer stays good while other feeds are added, as map nodes do not
// move, but it must not be used after the lock is released.
FeedJson* feed_store_find(FeedState& state, const std::string& id) {
  const auto it = state.feeds.find(id);
  return it == state.feeds.end() ? nullptr : &it->second;
}

// Stores a new feed and gives a reference to the stored record. The id must not be in the store
// yet, since each call adds it to the order.
FeedJson& feed_store_add(FeedState& state, FeedJson feed) {
  if (!feed.contains("revision")) feed["revision"] = 1;
  if (!feed.contains("latest_sequence")) feed["latest_sequence"] = 0;
  // Copied out before the feed is moved into the map. An id that is missing or not a string throws
  // here, before the state has changed.
  const std::string id = feed["id"].get<std::string>();
  state.order.push_back(id);
  return state.feeds[id] = std::move(feed);
}

// A write's revision must be the feed's current one, sent as a decimal
// string.
bool feed_store_revision_matches(const FeedJson& feed, const FeedJson& body) {
  // With a stored revision of 3, "3" matches, while the number 3, "03" and a missing member do
  // not.
  const auto it = body.find("expected_revision");
  return it != body.end() && it->is_string() &&
         *it == std::to_string(feed.value("revision", std::int64_t{0}));
}

// Filters first and pages afterwards, so total counts the feeds that pass the filters, not those
// on the page.
Reply feed_store_list(const FeedState& state, const RecordedRequest& r) {
  const std::string include = feed_store_param(r, "include");
  const bool archived = feed_store_param(r, "include_archived") == "true";
  FeedJson listed = FeedJson::array();
  for (const std::string& id : state.order) {
    const FeedJson& feed = state.feeds.at(id);
    // Archived feeds stay in the store and are only hidden here, unless the parameter is exactly
    // "true".
    if (!archived && feed.value("status", "") == "archived") continue;
    // A feed without an access member counts as owned. An include value other than "shared" or
    // "owned" filters nothing.
    if (include == "shared" && feed.value("access", "owner") == "owner") continue;
    if (include == "owned" && feed.value("access", "owner") != "owner") continue;
    listed.push_back(feed);
  }
  const std::size_t total = listed.size();
  const std::string cursor = feed_store_param(r, "cursor");
  const std::string limit = feed_store_param(r, "limit");
  // The cursor is an offset into the filtered list, held to its end, so a cursor past the end
  // gives an empty page. With 5 feeds, cursor 2 and limit 2, the page holds positions 2 and 3.
  // Cursor and limit must be numeric, as the conversion throws otherwise.
  const std::size_t from = cursor.empty() ? 0 : std::min<std::size_t>(std::stoul(cursor), total);
  const std::size_t count = limit.empty() ? total : std::stoul(limit);
  FeedJson page(FeedJson::value_t::array);
  for (std::size_t i = from; i < total && i < from + count; ++i) page.push_back(listed[i]);
  return replies::json(FeedJson{{"items", page}, {"total", total}}.dump());
}

// Gets or creates: a repeat of the same workspace, project and kind finds the first feed again and
// adds none. Both outcomes answer 200 with the bare feed, without the "data" wrapper that creation
// uses.
Reply feed_store_ensure(FeedState& state, const RecordedRequest& r) {
  const FeedJson body = feed_store_body(r);
  // A member left out becomes null and is stored as null, so a later request that also leaves it
  // out still matches.
  const FeedJson workspace = body.value("workspace_id", FeedJson());
  const FeedJson project = body.value("project_id", FeedJson());
  const FeedJson kind = body.value("kind", FeedJson());
  for (const std::string& id : state.order) {
    const FeedJson& feed = state.feeds.at(id);
    // The canonical flag is tested first because ordinary feeds may lack the members compared
    // after it, and indexing a const JSON object needs the key to exist.
    if (feed.value("canonical", false) && feed["workspace_id"] == workspace &&
        feed["project_id"] == project && feed["kind"] == kind) {
      return replies::json(feed.dump());
    }
  }
  FeedJson feed = {{"id", feed_store_id(state, 'd')}, {"kind", kind},        {"workspace_id", workspace},
                   {"project_id", project},           {"canonical", true},  {"name", "Canonical feed"}};
  return replies::json(feed_store_add(state, std::move(feed)).dump());
}

// The body becomes the feed almost as sent. An id in it is overwritten, and the idempotency key is
// dropped rather than stored, so sending the same key twice makes two feeds.
Reply feed_store_create(FeedState& state, const RecordedRequest& r) {
  FeedJson feed = feed_store_body(r);
  feed.erase("idempotency_key");
  feed["id"] = feed_store_id(state, 'd');
  return replies::json(FeedJson{{"data", feed_store_add(state, std::move(feed))}}.dump(), 201);
}

// Lists one feed's items in stored order, filtered by view and then paged. A feed with no items
// gives an empty page instead of an error.
Reply feed_store_items(const FeedState& state, const std::string& feed_id, const FeedJson& feed,
                       const RecordedRequest& r) {
  const std::string view = feed_store_param(r, "view");
  const std::int64_t last_read = feed.value("last_read_sequence", std::int64_t{0});
  FeedJson listed = FeedJson::array();
  if (const auto it = state.items.find(feed_id); it != state.items.end()) {
    for (const FeedJson& item : it->second) {
      if (view == "posts" && item.value("kind", "") != "post") continue;
      // Unread means a sequence above the read marker: with the marker at 2, items 1 and 2 are
      // left out and 3 is listed. A feed never marked as read has the marker 0.
      if (view == "unread" && item.value("sequence", std::int64_t{0}) <= last_read) continue;
      listed.push_back(item);
    }
  }
  const std::size_t total = listed.size();
  const std::string cursor = feed_store_param(r, "cursor");
  const std::string limit = feed_store_param(r, "limit");
  const std::size_t from = cursor.empty() ? 0 : std::min<std::size_t>(std::stoul(cursor), total);
  const std::size_t count = limit.empty() ? total : std::stoul(limit);
  FeedJson page = FeedJson::array();
  for (std::size_t i = from; i < total && i < from + count; ++i) page.push_back(listed[i]);
  // The offset where the next page starts, or null when this page reaches the end. With 5 items
  // and limit 2, the cursors run 2, 4, null.
  const FeedJson next = from + count < total ? FeedJson(from + count) : FeedJson(nullptr);
  return replies::json(FeedJson{{"items", page}, {"total", total}, {"next_cursor", next}}.dump());
}

// Finds the first record whose member equals the value, or end, which callers must test before
// use. A record without the member compares as an empty string.
std::vector<FeedJson>::iterator feed_store_by_member(std::vector<FeedJson>& records, std::string_view member,
                                                     const std::string& value) {
  return std::find_if(records.begin(), records.end(),
                      [&](const FeedJson& record) { return record.value(member, "") == value; });
}

// Everything under one feed: the record itself and its sub-collections.
Reply feed_store_feed_route(FeedState& state, const RecordedRequest& r) {
  const std::vector<std::string> seg = feed_store_segments(r.path);
  if (seg.empty()) return feed_store_missing("route");
  const std::string& id = seg[0];
  FeedJson* feed = feed_store_find(state, id);
  if (feed == nullptr) return feed_store_missing("feed " + id);
  const std::string tail = seg.size() > 1 ? seg[1] : std::string();
  const FeedJson body = feed_store_body(r);

  if (tail.empty() && r.method == "GET") return replies::json(FeedJson{{"data", *feed}}.dump());
  if ((tail.empty() && r.method == "PATCH") || (tail == "archive" && r.method == "POST")) {
    // Checked before any change, so a refused write leaves the feed as it was. An accepted one
    // raises the revision by one: after a write with "3" the feed is at 4, and repeating that
    // request gives 409.
    if (!feed_store_revision_matches(*feed, body)) {
      return feed_store_error(409, "CONFLICT", "revision mismatch");
    }
    if (tail == "archive") {
      (*feed)["status"] = "archived";
    } else {
      // Only these members can be patched, and others in the body are ignored. A null means no
      // change, so a patch cannot clear a member.
      for (const char* member : {"name", "description", "topic_spec", "curation_settings"}) {
        if (body.contains(member) && !body[member].is_null()) (*feed)[member] = body[member];
      }
    }
    (*feed)["revision"] = feed->value("revision", std::int64_t{0}) + 1;
    return replies::json(FeedJson{{"data", *feed}}.dump());
  }

  if (tail == "items" && seg.size() == 2 && r.method == "GET") return feed_store_items(state, id, *feed, r);
  if (tail == "items" && seg.size() >= 3) {
    auto& items = state.items[id];
    const auto item = feed_store_by_member(items, "id", seg[2]);
    if (item == items.end()) return feed_store_missing("item " + seg[2]);
    if (seg.size() == 3 && r.method == "GET") return replies::json(FeedJson{{"data", *item}}.dump());
    // Changes the stored item, so later reads show the feedback. New feedback replaces the old,
    // and a body without a type stores null.
    if (seg.size() == 4 && seg[3] == "feedback" && r.method == "POST") {
      (*item)["feedback_type"] = body.value("feedback_type", FeedJson());
      return replies::json(FeedJson{{"item_id", seg[2]}, {"feedback_type", (*item)["feedback_type"]},
                                    {"recorded", true}}
                               .dump());
    }
  }
  // Publishes an item into the same list that the items routes read. Its id, kind and sequence are
  // set here whatever the body says.
  if (tail == "posts" && r.method == "POST") {
    FeedJson post = body;
    post.erase("idempotency_key");
    post["id"] = feed_store_id(state, 'e');
    post["kind"] = "post";
    // Continues from the feed's latest_sequence, not from the number of items, and the feed is
    // then raised to match. A feed seeded at 7 gives its next post 8.
    post["sequence"] = feed->value("latest_sequence", std::int64_t{0}) + 1;
    (*feed)["latest_sequence"] = post["sequence"];
    state.items[id].push_back(post);
    return replies::json(FeedJson{{"data", post}}.dump(), 201);
  }
  if (tail == "read" && r.method == "POST") {
    const std::string sequence = body.value("last_read_sequence", "");
    // The empty case needs its own test, since a search for a non-digit finds nothing in an empty
    // string either.
    if (sequence.empty() || sequence.find_first_not_of("0123456789") != std::string::npos) {
      return feed_store_error(422, "VALIDATION_ERROR", "last_read_sequence must be a decimal string");
    }
    (*feed)["last_read_sequence"] = std::stoll(sequence);
    return replies::json(
        FeedJson{{"feed_id", id}, {"following", feed->value("following", false)},
                 {"last_read_sequence", (*feed)["last_read_sequence"]}}
            .dump());
  }
  // Only the following flag is stored. The PUT reply echoes the other settings from the request,
  // null where absent, and nothing keeps them for later.
  if (tail == "follow" && (r.method == "PUT" || r.method == "DELETE")) {
    (*feed)["following"] = r.method == "PUT";
    FeedJson state_reply = {{"feed_id", id}, {"following", (*feed)["following"]}};
    if (r.method == "PUT") {
      for (const char* member : {"pinned_to_sidebar", "muted_until", "digest_frequency"}) {
        state_reply[member] = body.value(member, FeedJson());
      }
    }
    return replies::json(state_reply.dump());
  }
  // Records a run and answers at once. Nothing here moves the run on, so it stays queued in the
  // runs list and no items appear.
  if (tail == "curate" && r.method == "POST") {
    FeedJson run = {{"id", feed_store_id(state, 'c')}, {"feed_id", id}, {"status", "queued"}};
    state.runs[id].push_back(run);
    return replies::json(FeedJson{{"data", run}}.dump(), 202);
  }
  if (tail == "runs" && r.method == "GET") {
    // Indexing creates an empty list for a feed without runs, so the answer is an empty array.
    return replies::json(FeedJson{{"items", state.runs[id]}}.dump());
  }
  if (tail == "shares") {
    auto& shares = state.shares[id];
    if (seg.size() == 2 && r.method == "GET") return replies::json(FeedJson{{"items", shares}}.dump());
    if (seg.size() == 2 && r.method == "POST") {
      FeedJson share = body;
      share.erase("idempotency_key");
      share["id"] = feed_store_id(state, 'a');
      share["feed_id"] = id;
      shares.push_back(share);
      return replies::json(FeedJson{{"data", share}}.dump(), 201);
    }
    if (seg.size() == 3 && r.method == "DELETE") {
      const auto share = feed_store_by_member(shares, "id", seg[2]);
      if (share == shares.end()) return feed_store_missing("share " + seg[2]);
      // Copied before the erase, which ends the iterator's validity. The revoked mark exists only
      // in the reply, as the grant itself leaves the list.
      FeedJson revoked = *share;
      revoked["revoked"] = true;
      shares.erase(share);
      return replies::json(FeedJson{{"data", revoked}}.dump());
    }
  }
  if (tail == "sources") {
    auto& sources = state.sources[id];
    if (seg.size() == 2 && r.method == "GET") return replies::json(FeedJson{{"items", sources}}.dump());
    if (seg.size() == 2 && r.method == "POST") {
      FeedJson source = body;
      const FeedJson project = body.value("source_project_id", FeedJson());
      // The key joins workspace and project: "w1:p2", or "w1:-" when no project string was given.
      // Removal finds the source by this key.
      source["source_key"] = body.value("source_workspace_id", "") + ":" +
                             (project.is_string() ? project.get<std::string>() : std::string("-"));
      sources.push_back(source);
      return replies::json(FeedJson{{"data", source}}.dump(), 201);
    }
    if (seg.size() == 3 && r.method == "DELETE") {
      // Decoded only after the path was split, so an encoded slash inside the key does not break
      // it into two segments.
      const std::string key = feed_store_decoded(seg[2]);
      const auto source = feed_store_by_member(sources, "source_key", key);
      if (source == sources.end()) return feed_store_missing("source " + key);
      sources.erase(source);
      return replies::json(FeedJson{{"removed", true}, {"source_key", key}}.dump());
    }
  }
  return feed_store_error(405, "METHOD_NOT_ALLOWED", "no such feeds route");
}

}  // namespace

std::shared_ptr<FeedStore> FeedStore::install(FakeService& fake) {
  auto store = std::make_shared<FeedStore>();
  store->state_ = std::make_shared<State>();
  std::shared_ptr<State> state = store->state_;
  // Wraps a route function into a handler. The handler holds its own share of the state, so the
  // routes keep working after the test has let go of the FeedStore.
  auto guarded = [state](Reply (*route)(FeedState&, const RecordedRequest&)) {
    return [state, route](const RecordedRequest& r) {
      std::lock_guard lock(state->mu);
      // Comes before the route, so a forced failure also covers unknown feeds and paths, and a
      // refused write changes nothing.
      if (auto failure = feed_store_failure(*state)) return *failure;
      return route(*state, r);
    };
  };
  // Newest routes match first: the fixed names go in after the one that
  // takes any feed id.
  fake.route("*", "/api/v1/feeds/*", guarded(&feed_store_feed_route));
  // The lambda adapts a function that takes a const state to the pointer type guarded expects.
  fake.route("GET", "/api/v1/feeds", guarded([](FeedState& s, const RecordedRequest& r) {
               return feed_store_list(s, r);
             }));
  fake.route("POST", "/api/v1/feeds", guarded(&feed_store_create));
  // Another method on this path falls to the wildcard route, which takes "ensure" as a feed id and
  // answers 404.
  fake.route("POST", "/api/v1/feeds/ensure", guarded(&feed_store_ensure));
  fake.route("GET", "/api/v1/feeds/ground", guarded([](FeedState& s, const RecordedRequest&) {
               return replies::json(FeedJson{{"items", s.ground_items}}.dump());
             }));
  return store;
}

void FeedStore::seed_feed(nlohmann::json feed) {
  std::lock_guard lock(state_->mu);
  feed_store_add(*state_, std::move(feed));
}

// The feed need not exist yet: items may be seeded first, but requests get 404 until the feed is
// there.
void FeedStore::seed_item(std::string_view feed_id, nlohmann::json item) {
  std::lock_guard lock(state_->mu);
  auto& items = state_->items[std::string(feed_id)];
  // Counts from 1 by position, so the third item seeded without a sequence gets 3.
  if (!item.contains("sequence")) item["sequence"] = items.size() + 1;
  items.push_back(std::move(item));
}

void FeedStore::set_ground_items(nlohmann::json items) {
  std::lock_guard lock(state_->mu);
  state_->ground_items = std::move(items);
}

// A copy made under the lock, so the test can inspect it while requests go on changing the store.
std::optional<nlohmann::json> FeedStore::feed(std::string_view feed_id) const {
  std::lock_guard lock(state_->mu);
  const auto it = state_->feeds.find(feed_id);
  if (it == state_->feeds.end()) return std::nullopt;
  return it->second;
}

std::vector<nlohmann::json> FeedStore::items(std::string_view feed_id) const {
  std::lock_guard lock(state_->mu);
  const auto it = state_->items.find(feed_id);
  return it == state_->items.end() ? std::vector<nlohmann::json>() : it->second;
}

// Status and code change under one lock, so no request sees a new status with an old code. The
// failure lasts until this is called with none.
void FeedStore::fail_with(std::optional<int> status, std::string code) {
  std::lock_guard lock(state_->mu);
  state_->failure = status;
  state_->failure_code = std::move(code);
}

}  // namespace qx::testing
