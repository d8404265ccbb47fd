/*
 * Serves the search, graph, project and capsule routes of a fake cloud API and records what each
 * one received. install() registers one lambda per entry of all_search_endpoints(), all sharing
 * one State. A request is parsed, recorded and matched to its endpoint's slot under the lock; the
 * answer then comes from the configured reply, sequence or handler, next from the project store,
 * and last from default_reply. The setters replace a slot and the query methods read the recorded
 * calls, both under the same endpoint_key.
 */
#include "search_service.hpp"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <variant>

#include "project_store.hpp"
#include "skill_store.hpp"

namespace qx::testing {
namespace {

using Json = nlohmann::json;

// Every minted share carries this one id, and minting stores nothing, so a later share request is
// answered without regard to earlier ones.
constexpr std::string_view kFakeShareId = "5f1d7c2e-8a4b-4c3d-9e6f-0a1b2c3d4e5f";

Json capsule_record(const std::string& capsule_id) {
  return Json{{"schema_version", "1"}, {"capsule_id", capsule_id}, {"sections", Json::array()}};
}

// A share as the service lists it: never with its unlock key.
Json share_record(const std::string& share_id) {
  // Base for both the minted and the revoked reply; minted_share turns unlock_key_active on when a
  // key is requested.
  return Json{{"id", share_id},      {"token_prefix", "zelth_ab"}, {"use_count", 0},
              {"single_use", false}, {"unlock_key_active", false}, {"warnings", Json::array()}};
}

// The minting reply: the only one that carries the unlock key, and only
// when the body asked for one.
Json minted_share(const std::string& capsule_id, const Json& body) {
  Json share = share_record(std::string(kFakeShareId));
  share["capsule_id"] = capsule_id;
  share["share_url"] = "https://share.example.invalid/c/zelth_abcdef";
  if (body.is_object() && body.contains("audience")) share["audience"] = body["audience"];
  if (body.is_object() && body.value("require_unlock_key", false)) {
    share["unlock_key"] = "key_fake_1";
    share["unlock_key_active"] = true;
    // Destinations are echoed only along with a key; without require_unlock_key they are ignored.
    if (body.contains("unlock_destinations")) {
      share["unlock_destinations"] = body["unlock_destinations"];
    }
  }
  return share;
}

// The member `key` of a request body when it has the wanted JSON type.
template <class Test>
std::optional<Json> capsule_body_member(const Json& body, const char* key, Test test) {
  // Only objects can be searched by key here, so a null body (empty or not JSON) ends in nullopt
  // and the callers fall back to their defaults.
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(key);
  // test is a pointer to a member function such as &Json::is_string, called on the value found. A
  // member of the wrong type is treated like a missing one.
  if (it == body.end() || !((*it).*test)()) return std::nullopt;
  return *it;
}

Json acknowledgement(const std::string& share_id, const Json& body) {
  Json ack{{"share_id", share_id}, {"acked_at", "2026-01-02T03:04:05Z"}};
  // Optional members are echoed only when well typed, so a test can see from the reply that the
  // client sent them in the right form.
  if (auto read = capsule_body_member(body, "sections_read", &Json::is_array)) {
    ack["sections_read"] = *read;
  }
  if (auto notes = capsule_body_member(body, "notes", &Json::is_string)) ack["notes"] = *notes;
  return ack;
}

Json primer(const Json& body) {
  Json out{{"doc_id", "doc_primer_1"}, {"next_steps", Json::array({"Read the capsule"})}};
  // Title is always present, with "Primer" as the fallback, whereas project_id is left out when
  // the body has none.
  out["title"] = capsule_body_member(body, "title", &Json::is_string).value_or("Primer");
  if (auto project = capsule_body_member(body, "project_id", &Json::is_string)) {
    out["project_id"] = *project;
  }
  return out;
}

Json schedule(const std::string& capsule_id, const Json& body) {
  Json out{{"schedule_id", "sched_1"},
           {"capsule_id", capsule_id},
           {"next_run_at", "2026-01-03T00:00:00Z"}};
  // cron and refresh_shares are always in the reply, as "" and false when absent or of another
  // type; note appears only when sent as a string.
  out["cron"] = capsule_body_member(body, "cron", &Json::is_string).value_or("");
  out["refresh_shares"] =
      capsule_body_member(body, "refresh_shares", &Json::is_boolean).value_or(false);
  if (auto note = capsule_body_member(body, "note", &Json::is_string)) out["note"] = *note;
  return out;
}

// The default answers: an empty reply of the record each route returns.
Reply default_reply(const SearchEndpoint& endpoint, const SearchCall& call) {
  using namespace search_endpoint;
  const std::string_view path = call.request.path;
  // Returns the path part at a zero-based index, or an empty string when the path is too short. In
  // "/api/v1/capsules/a/diff/b", index 0 is "api", 3 is "a" and 5 is "b". Under /capsules/shares/
  // the id moves to index 4, because "shares" takes index 3.
  const auto segment = [&](std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= index; ++i) {
      start = path.find('/', start);
      if (start == std::string_view::npos) return std::string();
      ++start;
    }
    const std::size_t end = path.find('/', start);
    return std::string(path.substr(start, end == std::string_view::npos ? end : end - start));
  };
  // Must come before the prefix test below, which GUIDED's pattern also meets and which would give
  // it the reply with a total instead of a query.
  if (endpoint == GUIDED) return replies::json(R"({"query":"","results":[]})");
  if (endpoint.pattern.starts_with("/api/v1/search/")) {
    return replies::json(R"({"results":[],"total":0})");
  }
  if (endpoint == REFRESH_REQUESTS) return replies::json(R"({"status":"queued"})");
  if (endpoint == FILES_INGEST) {
    const Json& body = call.body();
    std::size_t files = 0;
    // The count mirrors the request: two entries in "files" give files_accepted 2, and a missing
    // or non-array member gives 0.
    if (body.is_object() && body.contains("files") && body["files"].is_array()) {
      files = body["files"].size();
    }
    return replies::json(Json{{"status", "accepted"}, {"files_accepted", files}}.dump());
  }
  if (endpoint == GRAPH_USAGES) return replies::json(R"({"usages":[]})");
  if (endpoint == GRAPH_DEPENDENCIES) {
    return replies::json(R"({"dependencies":[],"reverse_dependencies":[]})");
  }
  if (endpoint == GRAPH_IMPACT_ANALYSIS) {
    return replies::json(
        R"({"risk_level":"low","directly_affected":0,"affected_modules":[],"affected_functions":[]})");
  }
  // /api/v1/projects/{id}: segment 3.
  if (endpoint == PROJECT)
    return replies::json(Json{{"id", segment(3)}, {"name", "project"}}.dump());
  if (endpoint == INDEX_STATUS) {
    return replies::json(Json{{"project_id", segment(3)}, {"status", "ready"}}.dump());
  }
  // The one endpoint whose default is an error; a test that needs a map has to configure a reply.
  if (endpoint == AGENT_MAP) return replies::error(404, "Agent map not found");
  if (endpoint == VCS_SEARCH || endpoint == DOCS) return replies::json(R"({"items":[]})");
  if (endpoint == WORKSPACE_PROJECTS) return replies::json(R"({"items":[],"total":0})");
  if (endpoint == CAPSULE_CONTEXT_MD || endpoint == CAPSULE_SHARE_CONTEXT_MD) {
    return Reply{200, {{"Content-Type", "text/markdown"}}, "# Capsule\n"};
  }
  if (endpoint == CAPSULE_CONTEXT_TXT || endpoint == CAPSULE_SHARE_CONTEXT_TXT) {
    return Reply{200, {{"Content-Type", "text/plain"}}, "Capsule\n"};
  }
  if (endpoint == CAPSULE_STREAM || endpoint == CAPSULE_SHARE_STREAM) {
    // Newline-delimited JSON, so even this single end record closes with a newline.
    return Reply{200, {{"Content-Type", "application/x-ndjson"}}, "{\"kind\":\"end\"}\n"};
  }
  if (endpoint == CAPSULE_CHUNK) {
    return replies::json(Json{{"capsule_id", segment(3)}, {"chunk_id", segment(5)}}.dump());
  }
  if (endpoint == CAPSULE_SHARE_CHUNK) {
    // The capsule behind a share is always "cap_shared", the same id CAPSULE_SHARE_GET reports, so
    // the two replies agree.
    return replies::json(Json{{"capsule_id", "cap_shared"}, {"chunk_id", segment(6)}}.dump());
  }
  if (endpoint == CAPSULE_GET) return replies::json(capsule_record(segment(3)).dump());
  if (endpoint == CAPSULE_SHARE_GET) return replies::json(capsule_record("cap_shared").dump());
  if (endpoint == CAPSULE_CREATE) return replies::json(capsule_record("cap_new").dump());
  if (endpoint == CAPSULE_SHARE) return replies::json(minted_share(segment(3), call.body()).dump());
  if (endpoint == CAPSULE_REVOKE) {
    Json share = share_record(segment(4));
    share["revoked_at"] = "2026-01-02T03:04:05Z";
    return replies::json(share.dump());
  }
  if (endpoint == CAPSULE_DELETE) {
    return replies::json(Json{{"capsule_id", segment(3)}, {"deleted", true}}.dump());
  }
  if (endpoint == CAPSULE_ACK)
    return replies::json(acknowledgement(segment(4), call.body()).dump());
  if (endpoint == CAPSULE_SHARE_EXPLORER || endpoint == CAPSULE_SHARE_KNOWLEDGE_GRAPH ||
      endpoint == CAPSULE_SHARE_CODE_GRAPH) {
    return replies::json(Json{
        {"share_id", segment(4)},
        {"view", segment(5)},
        {"nodes", Json::array()},
        {"edges",
         Json::array()}}.dump());
  }
  if (endpoint == CAPSULE_DIFF) {
    return Reply{200,
                 {{"Content-Type", "text/markdown"}},
                 "# Capsule diff\n\n" + segment(3) + " -> " + segment(5) + "\n"};
  }
  if (endpoint == CAPSULE_PRIMER) return replies::json(primer(call.body()).dump());
  if (endpoint == CAPSULE_SCHEDULE) {
    return replies::json(schedule(segment(3), call.body()).dump());
  }
  if (endpoint == CAPSULE_SCHEDULES) {
    return replies::json(Json{{"capsule_id", segment(3)}, {"schedules", Json::array()}}.dump());
  }
  if (endpoint == CAPSULE_SCHEDULE_DELETE) {
    return replies::json(Json{{"schedule_id", segment(4)}, {"deleted", true}}.dump());
  }
  // The capsule, share and audit listings.
  return replies::json("[]");
}

// Built from the pattern, not the requested path, so all ids of a route share one slot and one
// call list: a reply set for PROJECT answers for every project id. The method keeps apart routes
// with equal patterns, such as GET and DELETE on a capsule.
std::string endpoint_key(const SearchEndpoint& endpoint) {
  return std::string(endpoint.method) + " " + std::string(endpoint.pattern);
}

}  // namespace

// parsed must not be null; State::answer fills it for each call it makes. Copies of a call share
// the document, so an edit through this overload also shows in the recorded call.
Json& SearchCall::body() { return *parsed; }
const Json& SearchCall::body() const { return *parsed; }

// Drives both route registration in install() and the sum in search_call_count(). An endpoint
// constant left out of this list gets no route.
std::vector<SearchEndpoint> all_search_endpoints() {
  using namespace search_endpoint;
  return {HYBRID,
          SEMANTIC,
          KEYWORD,
          PATTERN,
          EXHAUSTIVE,
          REFACTOR,
          CRAWL,
          TEAM,
          EXPLORE,
          GUIDED,
          REFRESH_REQUESTS,
          FILES_INGEST,
          GRAPH_USAGES,
          GRAPH_DEPENDENCIES,
          GRAPH_IMPACT_ANALYSIS,
          WORKSPACE_PROJECTS,
          PROJECT,
          INDEX_STATUS,
          AGENT_MAP,
          VCS_SEARCH,
          DOCS,
          CAPSULE_CREATE,
          CAPSULE_GET,
          CAPSULE_SHARE_GET,
          CAPSULE_CONTEXT_MD,
          CAPSULE_CONTEXT_TXT,
          CAPSULE_SHARE_CONTEXT_MD,
          CAPSULE_SHARE_CONTEXT_TXT,
          CAPSULE_STREAM,
          CAPSULE_SHARE_STREAM,
          CAPSULE_CHUNK,
          CAPSULE_SHARE_CHUNK,
          CAPSULE_SHARE,
          CAPSULE_SHARES,
          CAPSULE_AUDIT,
          CAPSULE_REVOKE,
          PROJECT_CAPSULES,
          PROJECT_CAPSULE_SHARES,
          PROJECT_CAPSULE_AUDIT,
          WORKSPACE_CAPSULES,
          WORKSPACE_CAPSULE_SHARES,
          WORKSPACE_CAPSULE_AUDIT,
          CAPSULE_DELETE,
          CAPSULE_ACK,
          CAPSULE_SHARE_EXPLORER,
          CAPSULE_SHARE_KNOWLEDGE_GRAPH,
          CAPSULE_SHARE_CODE_GRAPH,
          CAPSULE_DIFF,
          CAPSULE_PRIMER,
          CAPSULE_SCHEDULE,
          CAPSULE_SCHEDULES,
          CAPSULE_SCHEDULE_DELETE};
}

// Lives as long as the service or any registered route holds it.
struct SearchService::State {
  // next is the number of replies already given and may grow past the end of the list.
  struct Sequence {
    std::vector<Reply> replies;
    std::size_t next = 0;
  };
  using Configured = std::variant<std::monostate, Reply, Sequence, SearchHandler>;

  // Guards configured and calls; owner is set once in install() before any route can read it.
  mutable std::mutex mutex;
  // Keyed by endpoint_key. A missing entry and a monostate one both mean that nothing is
  // configured.
  std::map<std::string, Configured> configured;
  std::map<std::string, std::vector<SearchCall>> calls;

  Reply answer(const SearchEndpoint& endpoint, const RecordedRequest& request) {
    SearchCall call{request, {}};
    // Parsing without exceptions turns bad JSON into a discarded value, which the next statement
    // replaces with null. Handlers and default replies thus see null for an empty and for a
    // malformed body alike.
    call.parsed = std::make_shared<Json>(
        request.body.empty() ? Json() : Json::parse(request.body, nullptr, false));
    if (call.parsed->is_discarded()) *call.parsed = Json();
    const std::string key = endpoint_key(endpoint);
    SearchHandler handler;
    std::optional<Reply> reply;
    {
      std::lock_guard lock(mutex);
      // Recorded before any reply is chosen, so requests that are answered with an error count as
      // well.
      calls[key].push_back(call);
      Configured& slot = configured[key];
      if (auto* fixed = std::get_if<Reply>(&slot)) {
        reply = *fixed;
      } else if (auto* sequence = std::get_if<Sequence>(&slot)) {
        if (!sequence->replies.empty()) {
          // The index is clamped to the last entry: with two replies, the third call has next = 2
          // and min(2, 1) picks entry 1 again. An empty sequence sets no reply and falls through
          // to the defaults.
          reply = sequence->replies[std::min(sequence->next, sequence->replies.size() - 1)];
          ++sequence->next;
        }
      } else if (auto* installed = std::get_if<SearchHandler>(&slot)) {
        handler = *installed;
      }
    }
    // The handler was copied out and runs after the lock is released, so it may call the service's
    // own methods, for instance set_reply() or calls(), without deadlocking. An empty
    // std::function is skipped here.
    if (handler) return handler(call);
    if (reply) return *reply;
    if (auto stored = stored_reply(endpoint, call)) return *stored;
    return default_reply(endpoint, call);
  }

  // The project store's answer, when one is installed on the fake: its
  // listing, and the record of a project it holds.
  std::optional<Reply> stored_reply(const SearchEndpoint& endpoint, const SearchCall& call) const {
    using namespace search_endpoint;
    if (endpoint != PROJECT && endpoint != WORKSPACE_PROJECTS) return std::nullopt;
    // Looked up on each request, not at install time, so a project store added to the fake later
    // is still found.
    auto store = ProjectStore::of(*owner);
    if (!store) return std::nullopt;
    if (endpoint == WORKSPACE_PROJECTS) return store->project_page(call.request);
    const std::string& path = call.request.path;
    // The id is the text after the last slash, "p1" in "/api/v1/projects/p1". An id the store does
    // not hold returns nullopt, and default_reply then makes a record from the path.
    auto record = store->project_record(path.substr(path.rfind('/') + 1));
    if (!record) return std::nullopt;
    return replies::json(record->dump());
  }

  // Not owned: the fake must outlive every request that reaches stored_reply.
  const FakeService* owner = nullptr;
};

std::shared_ptr<SearchService> SearchService::install(FakeService& fake) {
  auto service = std::make_shared<SearchService>();
  service->state_ = std::make_shared<State>();
  std::shared_ptr<State> state = service->state_;
  state->owner = &fake;
  // The skill matches that search's skill intent asks for.
  SkillStore::install(fake);
  for (const SearchEndpoint& endpoint : all_search_endpoints()) {
    fake.route(std::string(endpoint.method), std::string(endpoint.pattern),
               [state, endpoint](const RecordedRequest& request) {
                 return state->answer(endpoint, request);
               });
  }
  return service;
}

void SearchService::set_response(const SearchEndpoint& endpoint, std::string json_body) {
  // No lock here, since set_reply takes the non-recursive mutex itself; fail() relies on the same.
  set_reply(endpoint, replies::json(std::move(json_body)));
}

void SearchService::set_reply(const SearchEndpoint& endpoint, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->configured[endpoint_key(endpoint)] = std::move(reply);
}

void SearchService::set_replies(const SearchEndpoint& endpoint, std::vector<Reply> sequence) {
  std::lock_guard lock(state_->mutex);
  // Starts at the first reply again, even when the endpoint already had a sequence in progress.
  state_->configured[endpoint_key(endpoint)] = State::Sequence{std::move(sequence), 0};
}

void SearchService::set_handler(const SearchEndpoint& endpoint, SearchHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->configured[endpoint_key(endpoint)] = std::move(handler);
}

void SearchService::fail(const SearchEndpoint& endpoint, int status, std::string code,
                         std::string message) {
  const Json body{{"error", {{"message", std::move(message)}, {"code", std::move(code)}}}};
  set_reply(endpoint, replies::json(body.dump(), status));
}

void SearchService::reset(const SearchEndpoint& endpoint) {
  std::lock_guard lock(state_->mutex);
  // Drops the configured reply only; calls recorded so far remain.
  state_->configured.erase(endpoint_key(endpoint));
}

std::vector<SearchCall> SearchService::calls(const SearchEndpoint& endpoint) const {
  std::lock_guard lock(state_->mutex);
  // find() rather than operator[], which would insert an entry and does not compile in a const
  // method.
  const auto it = state_->calls.find(endpoint_key(endpoint));
  if (it == state_->calls.end()) return {};
  return it->second;
}

std::vector<Json> SearchService::bodies(const SearchEndpoint& endpoint) const {
  std::vector<Json> out;
  // calls() locks and returns a copy, so the loop runs without the mutex.
  for (const SearchCall& call : calls(endpoint)) out.push_back(call.body());
  return out;
}

std::size_t SearchService::call_count(const SearchEndpoint& endpoint) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->calls.find(endpoint_key(endpoint));
  return it == state_->calls.end() ? 0 : it->second.size();
}

std::size_t SearchService::search_call_count() const {
  std::size_t total = 0;
  for (const SearchEndpoint& endpoint : all_search_endpoints()) {
    // Each call_count() locks on its own, so the mutex must not be held here, and the total is not
    // a single snapshot while requests are still arriving.
    if (endpoint.pattern.starts_with("/api/v1/search/")) total += call_count(endpoint);
  }
  return total;
}

void SearchService::clear_calls() {
  std::lock_guard lock(state_->mutex);
  // Configured replies stay, and a sequence continues from where it was.
  state_->calls.clear();
}

}  // namespace qx::testing
