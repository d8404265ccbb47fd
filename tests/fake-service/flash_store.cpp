/*
 * Answers the flash operations of a FakeService from sessions held in memory, keyed by workspace
 * and session. Each handler parses the body, takes the state's mutex, records the body and passes
 * it to answer, which checks forced failures, then the required ids, then runs the operation.
 * State's methods do not lock and rely on the handler for that. Bootstrap and push create a
 * session when needed and clear needs none, while the other operations refuse an unknown one.
 * Install must come before the other members, since it creates the state they use.
 */
#include "flash_store.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace qx::testing {

namespace {

using FlashJson = nlohmann::json;

// Each name becomes a POST route and is compared as text in answer. The last operation there has
// no test of its own, so a name added here without a branch would get the verify reply.
constexpr std::string_view kFlashOperations[] = {"bootstrap", "get",   "push",       "ack",
                                                 "clear",     "stats", "checkpoint", "verify"};

// True only for a JSON true. A missing member, 1 or "true" counts as false.
bool flash_true(const FlashJson& body, const char* member) {
  const auto it = body.find(member);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

Reply flash_failure(int status) {
  if (status == 429) return replies::rate_limited("flash rate limited", 1);
  return replies::error(status, "flash refused with " + std::to_string(status));
}

}  // namespace

struct FlashStore::State {
  struct FlashEntry {
    FlashJson entry;  // as pushed, with its id
    // An acked entry stays in the session: get hides it, but it still counts in stats and still
    // suppresses a repeat.
    bool acked = false;
  };
  struct FlashSession {
    std::uint64_t version = 1;
    std::uint64_t turn = 0;
    // The version at the latest checkpoint, none before the first.
    std::optional<std::uint64_t> checkpoint;
    std::vector<FlashEntry> entries;
  };

  mutable std::mutex mu;
  std::map<std::string, int, std::less<>> failures;  // by operation, "*" for all
  // By operation, in the order received, including bodies that were then refused.
  std::map<std::string, std::vector<FlashJson>, std::less<>> bodies;
  // Keyed by workspace id, then session id, so the same session id in two workspaces names two
  // sessions.
  std::map<std::pair<std::string, std::string>, FlashSession> sessions;
  // Shared by all sessions, and not reset when one is cleared.
  unsigned next_entry = 1;

  Reply answer(const std::string& operation, const FlashJson& body);
  Reply push(FlashSession& session, const FlashJson& body);
  Reply get(const FlashSession& session, const FlashJson& body) const;
};

// Adds the entries the session does not hold yet. Pushing texts A, A, B to a new session gives
// accepted 2, suppressed 1 and version 2.
Reply FlashStore::State::push(FlashSession& session, const FlashJson& body) {
  std::uint64_t accepted = 0;
  std::uint64_t suppressed = 0;
  const auto entries = body.find("entries");
  if (entries == body.end() || !entries->is_array()) {
    return replies::error(422, "entries must be an array");
  }
  for (const FlashJson& given : *entries) {
    if (!given.is_object() || !given.contains("text") || !given["text"].is_string()) {
      return replies::error(422, "every entry needs a text");
    }
    // Same text or same id makes a repeat. Entries taken earlier in this push are compared too, as
    // they are already in the session. Stored entries always have an id, because one is assigned
    // below when missing.
    const bool held = std::any_of(session.entries.begin(), session.entries.end(), [&](const FlashEntry& e) {
      return e.entry["text"] == given["text"] || (given.contains("id") && e.entry["id"] == given["id"]);
    });
    if (held) {
      ++suppressed;
      continue;
    }
    FlashJson entry = given;
    if (!entry.contains("id")) entry["id"] = "e-" + std::to_string(next_entry++);
    session.entries.push_back({std::move(entry), false});
    ++accepted;
  }
  // One step per push, however many entries it added. A push of repeats alone leaves the version
  // as it was unless the bump is forced.
  if (accepted > 0 || flash_true(body, "force_version_bump")) ++session.version;
  if (flash_true(body, "increment_turn")) ++session.turn;
  return replies::json(FlashJson{{"accepted", accepted},
                                 {"suppressed", suppressed},
                                 {"version", session.version},
                                 {"turn", session.turn}}
                           .dump());
}

Reply FlashStore::State::get(const FlashSession& session, const FlashJson& body) const {
  // Without a usable limit everything visible is returned: zero, a negative number or a
  // non-integer is ignored.
  std::size_t limit = session.entries.size();
  const auto asked = body.find("limit");
  if (asked != body.end() && asked->is_number_integer() && asked->get<std::int64_t>() > 0) {
    limit = static_cast<std::size_t>(asked->get<std::int64_t>());
  }
  FlashJson out = FlashJson::array();
  for (const FlashEntry& e : session.entries) {
    // Counts entries already chosen, not entries looked at, so hidden ones do not use up the
    // limit. With the first of three acked and limit 1, the second is returned.
    if (out.size() >= limit) break;
    if (e.acked) continue;
    const auto surface = e.entry.find("surface");
    // Only an explicit false hides an entry; one without the member is shown.
    if (surface != e.entry.end() && surface->is_boolean() && !surface->get<bool>()) continue;
    out.push_back(e.entry);
  }
  return replies::json(FlashJson{{"entries", out}, {"version", session.version}}.dump());
}

Reply FlashStore::State::answer(const std::string& operation, const FlashJson& body) {
  // The operation's own failure wins over the one for "*". Both are checked before the body, so a
  // forced failure also answers a malformed request.
  for (const std::string_view key : {std::string_view(operation), std::string_view("*")}) {
    const auto failure = failures.find(key);
    if (failure != failures.end()) return flash_failure(failure->second);
  }
  if (!body.is_object() || !body.contains("session_id") || !body["session_id"].is_string()) {
    return replies::error(422, "session_id is required");
  }
  if (!body.contains("workspace_id") || !body["workspace_id"].is_string()) {
    return replies::error(422, "workspace_id is required");
  }
  const std::pair key{body["workspace_id"].get<std::string>(), body["session_id"].get<std::string>()};
  auto found = sessions.find(key);

  if (operation == "bootstrap") {
    // An existing session is kept with its version and entries, so a repeated bootstrap resets
    // nothing.
    if (found == sessions.end()) found = sessions.emplace(key, FlashSession{}).first;
    return replies::json(
        FlashJson{{"bootstrapped", true}, {"session_id", key.second}, {"version", found->second.version}}.dump());
  }
  if (operation == "push") {
    if (found == sessions.end()) found = sessions.emplace(key, FlashSession{}).first;
    return push(found->second, body);
  }
  if (operation == "clear") {
    // Drops version, turn and checkpoint along with the entries, so the next bootstrap starts
    // again at version 1. Clearing an unknown session succeeds too.
    if (found != sessions.end()) sessions.erase(found);
    return replies::json(R"({"cleared":true})");
  }
  if (found == sessions.end()) return replies::error(404, "no instruction state for this session");
  FlashSession& session = found->second;
  if (operation == "get") return get(session, body);
  if (operation == "ack") {
    std::uint64_t acked = 0;
    const auto ids = body.find("ids");
    if (ids == body.end() || !ids->is_array()) return replies::error(422, "ids must be an array");
    for (const FlashJson& id : *ids) {
      for (FlashEntry& e : session.entries) {
        // An id counts once: naming it twice, or acking it again later, adds nothing. Unknown ids
        // are passed over without an error.
        if (!e.acked && e.entry["id"] == id) {
          e.acked = true;
          ++acked;
        }
      }
    }
    return replies::json(FlashJson{{"acked", acked}}.dump());
  }
  if (operation == "stats") {
    const auto acked = std::count_if(session.entries.begin(), session.entries.end(),
                                     [](const FlashEntry& e) { return e.acked; });
    return replies::json(FlashJson{{"version", session.version},
                                   {"instruction_count", session.entries.size()},
                                   {"acked", acked},
                                   {"turn", session.turn}}
                             .dump());
  }
  if (operation == "checkpoint") {
    // Replaces any earlier checkpoint and leaves the version unchanged.
    session.checkpoint = session.version;
    return replies::json(FlashJson{{"version", session.version}, {"checkpointed", true}}.dump());
  }
  // verify
  if (!session.checkpoint) return replies::json(R"({"verified":false,"source":"none"})");
  const auto expected = body.find("expected_version");
  // Compared with the checkpoint, not the current version. After a checkpoint at 3 and a push to
  // 4, expecting 3 still verifies and expecting 4 does not. A missing or non-numeric value gives
  // false, not an error.
  const bool verified = expected != body.end() && expected->is_number_unsigned() &&
                        expected->get<std::uint64_t>() == *session.checkpoint;
  return replies::json(FlashJson{{"verified", verified}, {"source", "checkpoint"}}.dump());
}

std::shared_ptr<FlashStore> FlashStore::install(FakeService& fake) {
  auto store = std::make_shared<FlashStore>();
  store->state_ = std::make_shared<State>();
  for (const std::string_view operation : kFlashOperations) {
    fake.route("POST", "/api/v1/flash/" + std::string(operation),
               [state = store->state_, operation = std::string(operation)](const RecordedRequest& r) {
                 // Malformed JSON gives a discarded value instead of throwing. It is recorded like
                 // the rest, and answer then refuses it for not being an object.
                 const FlashJson body = FlashJson::parse(r.body, nullptr, false);
                 std::lock_guard lock(state->mu);
                 state->bodies[operation].push_back(body);
                 return state->answer(operation, body);
               });
  }
  return store;
}

// Status 0 lifts the failure for this name only: lifting "*" leaves a failure set for "push" in
// force, and the reverse.
void FlashStore::fail(std::string_view operation, int status) {
  std::lock_guard lock(state_->mu);
  if (status == 0) {
    state_->failures.erase(std::string(operation));
  } else {
    state_->failures[std::string(operation)] = status;
  }
}

// A copy taken under the lock, empty when the operation has not been called.
std::vector<nlohmann::json> FlashStore::bodies(std::string_view operation) const {
  std::lock_guard lock(state_->mu);
  const auto it = state_->bodies.find(operation);
  return it == state_->bodies.end() ? std::vector<nlohmann::json>{} : it->second;
}

}  // namespace qx::testing
