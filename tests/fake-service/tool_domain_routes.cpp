/*
 * Answers cloud API endpoints with fixed or lightly computed JSON, so a client can be run against
 * a fake server. install_tool_domain_routes registers the routes; handlers that look at a request
 * body read it through body_or_object and member_or_null, so a body that is no JSON object acts
 * like an empty one. Two things are kept between requests: the questions asked of the Q&A agent,
 * and the AccountReadinessControls returned to the caller. Each has its own mutex and is held by
 * shared pointers captured in the handlers, so it lives on after the install call returns.
 */
#include "tool_domain_routes.hpp"

#include "skill_store.hpp"
#include "feed_store.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "media_store.hpp"
#include "vcs_routes.hpp"

namespace qx::testing {
namespace {

using DomainJson = nlohmann::json;

// "/a/b" gives "b" and "/a/" gives an empty string. Without a slash the whole text comes back,
// since npos + 1 wraps to 0.
std::string path_tail(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The false argument turns parse exceptions off: bad JSON yields a discarded value, which is not
// an object. Valid JSON of another kind, such as [1], becomes {} as well, so callers may look up
// members without checking the type first.
DomainJson body_or_object(const RecordedRequest& r) {
  DomainJson body = DomainJson::parse(r.body, nullptr, false);
  return body.is_object() ? body : DomainJson::object();
}

// Gives a copy, with null for an absent member. Replies that echo a request therefore keep a
// constant set of members, and callers can test the type in one step, as null fails is_string and
// is_number_integer.
DomainJson member_or_null(const DomainJson& body, const char* name) {
  auto it = body.find(name);
  return it == body.end() ? DomainJson(nullptr) : *it;
}

DomainJson fake_answer_scope() {
  return DomainJson{{"workspace_ids", DomainJson::array()},
                    {"project_ids", DomainJson::array()},
                    {"visibility", "account"}};
}

// "…-00000000c000" + index, twelve hex digits in the last group.
std::string fake_answer_numbered_id(char kind, std::size_t index) {
  // The kind takes the first of the twelve digits and zeros fill the gap: 'c' with index 3 ends in
  // c00000000003. The index may have at most eleven digits, as the unsigned subtraction below
  // would wrap otherwise.
  std::string tail = std::to_string(index);
  return std::string("a5a5a5a5-0000-4000-8000-") + kind + std::string(11 - tail.size(), '0') + tail;
}

// ---- the Q&A agent: asked questions are kept, so search lists them and
// feedback rates their answers ----

struct FakeQaAgentState {
  // Guards hits. The three Q&A handlers share one state and each takes this lock before touching
  // the list.
  std::mutex mu;
  // Grows only at the end and never shrinks, which keeps the ids numbered from its size unique.
  // The handlers index answers[0] unchecked, so an entry must hold at least one answer.
  DomainJson hits = DomainJson::array();  // {"question": …, "answers": [one]}
};

// Question ids use kind '1' and answer ids kind '2', so a question and its answer share a number
// without sharing an id: number 1 gives ...-100000000001 and ...-200000000001.
std::string fake_qa_numbered_id(char kind, std::size_t n) {
  std::string tail = std::to_string(n);
  return std::string("9a000000-0000-4000-8000-") + kind + std::string(11 - tail.size(), '0') + tail;
}


// The body's workspace, else the header the client core adds, else none.
DomainJson fake_qa_workspace(const RecordedRequest& r, const DomainJson& body) {
  // A workspace_id that is null or not a string counts as absent and falls through to the header.
  DomainJson workspace = member_or_null(body, "workspace_id");
  if (workspace.is_string()) return workspace;
  if (auto header = r.header("X-Workspace-Id")) return *header;
  return kFakeQaWorkspace;
}

// Tests one query parameter against one stored question; fake_qa_search keeps a hit only if all
// parameters pass.
bool fake_qa_hit_matches(const DomainJson& question, const std::string& name, const std::string& value) {
  // Paging parameters describe the result and not the question, so they must pass here. The
  // equality test at the end would otherwise reject every hit for them.
  if (name == "page" || name == "per_page") return true;
  if (name == "q") {
    // The search is a case-sensitive substring test, and an empty q matches every question.
    const std::string text = question.value("question_text", "");
    return text.find(value) != std::string::npos;
  }
  if (name == "tag") {
    const DomainJson tags = question.value("tags", DomainJson::array());
    return std::find(tags.begin(), tags.end(), value) != tags.end();
  }
  // The remaining names are compared with the question's member of that name. A name the question
  // lacks matches nothing, and neither does a null member: a question asked without project_id is
  // not found by any project_id filter.
  auto it = question.find(name);
  return it != question.end() && it->is_string() && *it == value;
}

// Looks the question up among the stored hits and appends a new one if it is not there. The lock
// spans lookup and append, so two equal questions arriving together leave one hit, and no two hits
// get the same number.
Reply fake_qa_ask(FakeQaAgentState& state, const RecordedRequest& r) {
  const DomainJson body = body_or_object(r);
  const DomainJson question = member_or_null(body, "question");
  if (!question.is_string()) return replies::error(422, "question is required");
  std::lock_guard lock(state.mu);
  for (const DomainJson& hit : state.hits) {
    // Only the exact text counts. The same question from another workspace or project also gets
    // the stored answer, with the ids of the first asking.
    if (hit["question"]["question_text"] == question) {
      const DomainJson& answer = hit["answers"][0];
      // The cached reply is built from the stored answer but carries its own latencies and cached
      // set to true. It has no token or tier counts, unlike the reply to a first asking.
      return replies::json(DomainJson{{"question_id", hit["question"]["id"]},
                                      {"answer_id", answer["id"]},
                                      {"answer_text", answer["answer_text"]},
                                      {"confidence", answer["confidence"]},
                                      {"source_refs", answer["source_refs"]},
                                      {"model_name", answer["model_name"]},
                                      {"embed_latency_ms", 0},
                                      {"search_latency_ms", 0},
                                      {"friendli_latency_ms", 0},
                                      {"total_latency_ms", 1},
                                      {"cached", true}}
                               .dump());
    }
  }
  // Counting starts at 1. Since hits are never removed, the size plus one has not been used
  // before.
  const std::size_t n = state.hits.size() + 1;
  const DomainJson workspace = fake_qa_workspace(r, body);
  const std::string answer_text = "Answer to: " + question.get<std::string>();
  // This is the record searches run on: its member names double as the filter names in
  // fake_qa_hit_matches, so renaming one changes which query parameters work.
  DomainJson asked = {{"id", fake_qa_numbered_id('1', n)},
                      {"workspace_id", workspace},
                      {"project_id", member_or_null(body, "project_id")},
                      {"session_id", member_or_null(body, "session_id")},
                      {"asked_by_user_id", kFakeQaUser},
                      {"question_text", question},
                      {"tags", body.value("tags", DomainJson::array())},
                      {"metadata", nullptr},
                      {"created_at", "2026-01-01T09:30:00Z"}};
  // The stored copy says cached false and stays so, even after repeats were answered from it. The
  // score of 0 stands until fake_qa_feedback overwrites it.
  DomainJson answer = {{"id", fake_qa_numbered_id('2', n)},
                       {"question_id", asked["id"]},
                       {"workspace_id", workspace},
                       {"project_id", asked["project_id"]},
                       {"answer_text", answer_text},
                       {"model_name", "fake-qa"},
                       {"source_refs", DomainJson::array({"decision:abc"})},
                       {"confidence", 0.87},
                       {"cached", false},
                       {"feedback_score", 0},
                       {"created_at", "2026-01-01T09:30:00.005Z"}};
  // Both records are copied into the list, so the reply below can still read asked and answer.
  state.hits.push_back({{"question", asked}, {"answers", DomainJson::array({answer})}});
  return replies::json(DomainJson{{"question_id", asked["id"]},
                                  {"answer_id", answer["id"]},
                                  {"answer_text", answer_text},
                                  {"confidence", 0.87},
                                  {"source_refs", answer["source_refs"]},
                                  {"model_name", "fake-qa"},
                                  {"prompt_token_count", 120},
                                  {"completion_token_count", 30},
                                  {"total_token_count", 150},
                                  {"embed_latency_ms", 3},
                                  {"search_latency_ms", 4},
                                  {"friendli_latency_ms", 5},
                                  {"total_latency_ms", 12},
                                  {"tier1_count", 2},
                                  {"tier2_count", 1},
                                  {"cached", false}}
                           .dump());
}

// Filters first and cuts the page afterwards, so total counts all matches and not just those on
// the page.
Reply fake_qa_search(FakeQaAgentState& state, const RecordedRequest& r) {
  const auto params = query_pairs(r.query);
  std::int64_t page = 1;
  std::int64_t per_page = 20;
  for (const auto& [name, value] : params) {
    // Zero and negative values are raised to 1. This keeps the start index below from going
    // negative before its cast to an unsigned type.
    if (name == "page") page = std::max<std::int64_t>(1, std::stoll(value));
    if (name == "per_page") per_page = std::max<std::int64_t>(1, std::stoll(value));
  }
  std::lock_guard lock(state.mu);
  DomainJson matched = DomainJson::array();
  for (const DomainJson& hit : state.hits) {
    // A parameter given twice must hold both times, so two tag parameters select the questions
    // that carry both tags. With no parameters all_of is true and every hit is listed.
    if (std::all_of(params.begin(), params.end(),
                    [&](const auto& p) { return fake_qa_hit_matches(hit["question"], p.first, p.second); }))
      matched.push_back(hit);
  }
  DomainJson items = DomainJson::array();
  // Page 3 with 20 per page starts at index 40; of 45 matches it returns the five at 40 to 44 and
  // a total of 45. A page past the end gives an empty list, not an error.
  for (std::size_t i = static_cast<std::size_t>((page - 1) * per_page);
       i < matched.size() && items.size() < static_cast<std::size_t>(per_page); ++i) {
    items.push_back(matched[i]);
  }
  return replies::json(
      DomainJson{{"items", items}, {"total", matched.size()}, {"page", page}, {"per_page", per_page}}.dump());
}

// The score must be a JSON integer: 1.5 or "1" is answered 422, as is a missing answer_id, and
// nothing is stored then.
Reply fake_qa_feedback(FakeQaAgentState& state, const RecordedRequest& r) {
  const DomainJson body = body_or_object(r);
  const DomainJson answer_id = member_or_null(body, "answer_id");
  const DomainJson score = member_or_null(body, "score");
  if (!answer_id.is_string() || !score.is_number_integer()) return replies::error(422, "answer_id and score are required");
  std::lock_guard lock(state.mu);
  // The loop takes non-const references, so the score lands in the stored hit and later searches
  // show it.
  for (DomainJson& hit : state.hits) {
    DomainJson& answer = hit["answers"][0];
    if (answer["id"] == answer_id) answer["feedback_score"] = score;
  }
  // An answer asked elsewhere is rated all the same.
  return replies::json(
      DomainJson{{"answer_id", answer_id}, {"feedback_score", score}, {"updated_at", "2026-01-01T10:00:00Z"}}.dump());
}

// The handlers capture the state by shared pointer, so it lives as long as any of the three
// routes. Each call makes a fresh state, so questions are not shared between two fakes.
void install_qa_agent_routes(FakeService& fake) {
  auto state = std::make_shared<FakeQaAgentState>();
  fake.route("POST", "/api/v1/qa_agent/ask", [state](const RecordedRequest& r) { return fake_qa_ask(*state, r); });
  fake.route("GET", "/api/v1/qa_agent/search",
             [state](const RecordedRequest& r) { return fake_qa_search(*state, r); });
  fake.route("POST", "/api/v1/qa_agent/feedback",
             [state](const RecordedRequest& r) { return fake_qa_feedback(*state, r); });
}

}  // namespace

// Items and citations are numbered from 0 with the same id function, which is what makes the links
// between the two lists resolve.
std::string fake_completed_answer(std::string_view request_id, std::string_view answer_text,
                                  std::size_t items, std::size_t citations) {
  DomainJson item_list = DomainJson::array();
  for (std::size_t i = 0; i < items; ++i) {
    DomainJson cited = DomainJson::array();
    // With 3 items and 1 citation, item 0 cites ...-c00000000000 and items 1 and 2 get empty
    // lists. With more citations than items, the surplus ones are listed but cited by no item.
    if (i < citations) cited.push_back(fake_answer_numbered_id('c', i));
    item_list.push_back({{"item_id", fake_answer_numbered_id('1', i)},
                         {"statement", "Statement " + std::to_string(i)},
                         {"truth_status", "current"},
                         {"source_class", "decisions"},
                         {"scope_ref", 0},
                         {"occurred_at", "2026-01-01T00:00:00Z"},
                         {"observed_at", "2026-01-02T00:00:00Z"},
                         {"score_basis_points", 9000},
                         {"citation_ids", cited}});
  }
  DomainJson citation_list = DomainJson::array();
  for (std::size_t i = 0; i < citations; ++i) {
    citation_list.push_back({{"citation_id", fake_answer_numbered_id('c', i)},
                             {"source_class", "decisions"},
                             {"source_ref", "decision/" + std::to_string(i)},
                             {"label", "Decision " + std::to_string(i)},
                             {"observed_at", "2026-01-02T00:00:00Z"}});
  }
  // The counts under coverage and truncation follow the arguments, so they agree with the lists
  // above; the token, byte and latency figures are constants and do not follow the text. Braces
  // decide the JSON type: a list of name and value pairs becomes an object, and one more pair of
  // braces around it, as for resolved_scopes and coverage, makes an array holding that object.
  const DomainJson reply = {
      {"status", "completed"},
      {"schema_version", "answer.v1"},
      {"request_id", request_id},
      {"answer_id", "a5a5a5a5-0000-4000-8000-00000000a002"},
      {"plan",
       {{"plan_id", "a5a5a5a5-0000-4000-8000-00000000a003"},
        {"intent", "current_truth"},
        {"intent_confidence_basis_points", 8000},
        {"requested_scope", fake_answer_scope()},
        {"time",
         {{"anchor", "2026-01-03T00:00:00Z"},
          {"timezone", "UTC"},
          {"natural_language", "now"},
          {"rule", "point_in_time_now"},
          {"confidence_basis_points", 9000}}},
        {"response_mode", "concise"},
        {"source_classes", {"decisions"}},
        {"omitted_source_classes", DomainJson::array()}}},
      {"resolved_scopes", {{{"scope_ref", 0}, {"scope", fake_answer_scope()}}}},
      {"answer", answer_text},
      {"items", item_list},
      {"citations", citation_list},
      {"conflicts", DomainJson::array()},
      {"freshness", {{"as_of", "2026-01-03T00:00:00Z"}}},
      {"watermarks", DomainJson::array()},
      {"coverage",
       {{{"source_class", "decisions"},
         {"scope_ref", 0},
         {"status", "complete"},
         {"matched_count", items},
         {"returned_count", items},
         {"truncated_count", 0}}}},
      {"degradation",
       {{"partial", false}, {"reasons", DomainJson::array()}, {"omitted_source_classes", DomainJson::array()}}},
      {"truncation",
       {{"eligible_item_count", items},
        {"emitted_item_count", items},
        {"item_truncated_count", 0},
        {"available_citation_count", citations},
        {"emitted_citation_count", citations},
        {"citation_truncated_count", 0}}},
      {"output_budget",
       {{"tokenizer", "o200k_base"},
        {"max_output_tokens", 8192},
        {"exact_output_tokens", 10},
        {"max_serialized_bytes", 1048576},
        {"serialized_bytes", 100}}},
      {"latency", {{"total_ms", 42}, {"authority_ms", 2}, {"retrieval_ms", 20}, {"synthesis_ms", 20}}},
      {"cache", {{"status", "miss"}}},
      {"generated_at", "2026-01-03T00:00:00Z"}};
  // The library's dump throws on strings that are not valid UTF-8, so the request id and the
  // answer text must be valid.
  return reply.dump();
}

// Shares status, schema_version and request_id with the completed reply and has a clarification in
// place of the answer members, so a reader must branch on status. The two candidate scopes are
// equal.
std::string fake_clarification_answer(std::string_view request_id, std::string_view prompt) {
  const DomainJson reply = {{"status", "clarification_required"},
                            {"schema_version", "answer.v1"},
                            {"request_id", request_id},
                            {"clarification",
                             {{"clarification_id", "a5a5a5a5-0000-4000-8000-00000000a004"},
                              {"kind", "scope_required"},
                              {"prompt", prompt},
                              {"candidate_scopes", {fake_answer_scope(), fake_answer_scope()}},
                              {"created_at", "2026-01-03T00:00:00Z"}}}};
  return reply.dump();
}

// Status and delay change under one lock, so a request never sees a new status with an old delay.
// Leaving out the delay sets it back to zero.
void AccountReadinessControls::set_auth_me(int status, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  auth_status_ = status;
  auth_delay_ = delay;
}

void AccountReadinessControls::set_readiness_status(int status, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  readiness_status_ = status;
  readiness_delay_ = delay;
}

// The text is stored unparsed and read afresh for each readiness answer, so a mistake in it shows
// up there as an empty evidence list and not as an error here.
void AccountReadinessControls::set_readiness_evidence(std::string json_array) {
  std::lock_guard lock(mutex_);
  evidence_ = std::move(json_array);
}

// Returns a copy taken under the lock, so the caller can go through it while further requests
// arrive.
std::vector<AccountReadinessControls::Clock::time_point> AccountReadinessControls::auth_me_arrivals()
    const {
  std::lock_guard lock(mutex_);
  return auth_arrivals_;
}

std::vector<AccountReadinessControls::Clock::time_point>
AccountReadinessControls::readiness_arrivals() const {
  std::lock_guard lock(mutex_);
  return readiness_arrivals_;
}

// Replaces the whole list; keys from an earlier call are not kept.
void AccountReadinessControls::set_accepted_keys(std::vector<std::string> keys) {
  std::lock_guard lock(mutex_);
  accepted_keys_ = std::move(keys);
}

Reply AccountReadinessControls::answer_auth_me(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // Recorded before the key check, so refused requests count as arrivals too.
  auth_arrivals_.push_back(Clock::now());
  if (!accepted_keys_.empty()) {
    const auto key = request.header("X-API-Key");
    // A request without the header passes, whatever the list holds; only a key that is present and
    // not listed is refused.
    if (key && std::find(accepted_keys_.begin(), accepted_keys_.end(), *key) ==
                   accepted_keys_.end()) {
      Reply refused = replies::error(401, "Invalid API key");
      // The delay is handed on in the reply and not slept here, so the lock is free again at once
      // and a second request can record its arrival meanwhile.
      refused.delay = auth_delay_;
      return refused;
    }
  }
  // Only 200 gives the user. Any other status, even another 2xx, goes out as an error reply.
  Reply reply = auth_status_ == 200
                    ? replies::json(DomainJson{{"email", kFakeUserEmail},
                                               {"id", "00000000-0000-4000-8000-00000000a11e"},
                                               {"created_at", "2026-01-01T00:00:00Z"}}
                                        .dump())
                    : replies::error(auth_status_, "auth/me refused");
  reply.delay = auth_delay_;
  return reply;
}

// Reads the two ids from the query by hand, then lists the evidence under them. Values are used
// just as they stand in the query, and if a name occurs twice the last one wins.
Reply AccountReadinessControls::answer_readiness(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  readiness_arrivals_.push_back(Clock::now());
  std::string installation;
  std::string harness;
  std::string_view query = request.query;
  while (!query.empty()) {
    // Without a further '&' find gives npos, and min turns that into the end of the text.
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    // 16 and 11 are the lengths of the two prefixes with their '='; they must change along with
    // the names.
    if (pair.starts_with("installation_id=")) installation = pair.substr(16);
    if (pair.starts_with("harness_id=")) harness = pair.substr(11);
    // Skips the '&' too, except after the last pair, where one more character would run past the
    // end. For "installation_id=a&harness_id=b" it removes 18 characters, then 12, and the loop
    // ends.
    query.remove_prefix(end == query.size() ? end : end + 1);
  }
  // Starts as the refusal and is replaced only when the status is 200.
  Reply reply = replies::error(readiness_status_, "readiness refused");
  if (readiness_status_ == 200) {
    // Text that does not parse, or is no array, counts as no evidence.
    DomainJson evidence = DomainJson::parse(evidence_, nullptr, false);
    if (!evidence.is_array()) evidence = DomainJson::array();
    for (DomainJson& record : evidence) {
      // Only an absent member is filled in; a record that names an installation, even as null,
      // keeps it. This lets a test list evidence of another installation.
      if (!record.contains("installation_id")) record["installation_id"] = installation;
      if (!record.contains("harness_id")) record["harness_id"] = harness;
    }
    reply = replies::json(DomainJson{{"event_schema_version", 1},
                                     {"installation_id", installation},
                                     {"harness_id", harness},
                                     {"evidence", evidence}}
                              .dump());
  }
  // Set last because the 200 branch assigns a whole new reply, which would drop a delay set
  // earlier.
  reply.delay = readiness_delay_;
  return reply;
}

std::shared_ptr<AccountReadinessControls> install_tool_domain_routes(FakeService& fake) {
  // The caller and the two handlers below share this object, so a setter called later changes the
  // answers of the running fake.
  auto controls = std::make_shared<AccountReadinessControls>();
  FeedStore::install(fake);

  MediaStore::install(fake);

  SkillStore::install(fake);

  // The returned handle is dropped here; the routes keep their own state alive. A test that wants
  // to steer these answers installs VcsRoutes again and keeps the handle, as later routes win.
  VcsRoutes::install(fake);

  fake.route("POST", "/api/v1/graph/knowledge/related", replies::json(R"({"nodes":[],"edges":[]})"));

  fake.route("GET", "/api/v1/recap/history", replies::json(R"({"recaps":[]})"));
  fake.route("POST", "/api/v1/recap/generate", [](const RecordedRequest& r) {
    const DomainJson body = body_or_object(r);
    return replies::json(
        DomainJson{{"status", "queued"}, {"workspace_id", member_or_null(body, "workspace_id")}}.dump());
  });
  fake.route("GET", "/api/v1/suggested-rules", replies::json(R"({"data":{"rules":[]}})"));
  fake.route("GET", "/api/v1/suggested-rules/stats",
             replies::json(R"({"data":{"total_suggested":0,"accepted":0,"rejected":0,"pending":0}})"));
  // Segments: api, v1, suggested-rules, {id}, action.
  fake.route("POST", "/api/v1/suggested-rules/:id/action", [](const RecordedRequest& r) {
    const DomainJson body = body_or_object(r);
    // Cuts "/action" off so that path_tail finds the id: ".../suggested-rules/r7/action" becomes
    // ".../suggested-rules/r7" and then "r7".
    const std::string id = r.path.substr(0, r.path.rfind('/'));
    return replies::json(DomainJson{{"data",
                                     {{"success", true},
                                      {"rule_id", path_tail(id)},
                                      {"status", member_or_null(body, "action")}}}}
                             .dump());
  });

  fake.route("GET", "/api/v1/auth/me",
             [controls](const RecordedRequest& r) { return controls->answer_auth_me(r); });
  // An interval of 0 lets a client that honours it poll for the token without waiting.
  fake.route("POST", "/api/v1/auth/device/start",
             replies::json(DomainJson{{"device_code", "fake-device-code"},
                                      {"user_code", kFakeDeviceUserCode},
                                      {"verification_uri", "https://login.example.test/device"},
                                      {"interval", 0}}
                               .dump()));
  fake.route("POST", "/api/v1/auth/device/token",
             replies::json(R"({"status":"authorized","access_token":"fake-access-token"})"));
  fake.route("POST", "/api/v1/auth/api-keys",
             replies::json(DomainJson{{"secret_key", kFakeDeviceLoginKey}}.dump()));
  fake.route("POST", "/api/v1/cli/telemetry", replies::json(R"({"ok":true})"));
  fake.route("GET", "/api/v1/harness-readiness/status",
             [controls](const RecordedRequest& r) { return controls->answer_readiness(r); });
  fake.route("GET", "/api/v1/mcp/version", replies::json(R"({"latest_version":"0.0.0"})"));

  install_qa_agent_routes(fake);

  // The question picks the reply: one starting "clarify" gets a
  // clarification, "malformed" a completed reply with a member too many;
  // any other a completed answer.
  fake.route("POST", "/api/v1/answers", [](const RecordedRequest& r) {
    const DomainJson body = body_or_object(r);
    const DomainJson question = member_or_null(body, "question");
    // A missing or non-string question becomes empty text and is still answered, as "Answer to: "
    // with nothing after it.
    const std::string asked = question.is_string() ? question.get<std::string>() : std::string();
    if (asked.starts_with("clarify")) {
      return replies::json(fake_clarification_answer(kFakeAnswerRequestId, "Which workspace?"));
    }
    if (asked.starts_with("malformed")) {
      DomainJson reply = DomainJson::parse(fake_completed_answer(kFakeAnswerRequestId, "A"));
      reply["confidence"] = 1;
      return replies::json(reply.dump());
    }
    return replies::json(fake_completed_answer(kFakeAnswerRequestId, "Answer to: " + asked));
  });
  // Segments: api, v1, answers, receipts, {request_id}: the stored reply of
  // the request asked for.
  fake.route("GET", "/api/v1/answers/receipts/:id", [](const RecordedRequest& r) {
    return replies::json(fake_completed_answer(path_tail(r.path), "Stored answer"));
  });
  // The acknowledgement echoes what was judged.
  fake.route("POST", "/api/v1/answers/feedback", [](const RecordedRequest& r) {
    const DomainJson body = body_or_object(r);
    // Nothing is checked or stored: a member the request lacks comes back as null, and the
    // feedback is still accepted.
    DomainJson ack = {{"schema_version", member_or_null(body, "schema_version")},
                      {"feedback_id", member_or_null(body, "feedback_id")},
                      {"request_id", member_or_null(body, "request_id")},
                      {"target", member_or_null(body, "target")},
                      {"signal", member_or_null(body, "signal")},
                      {"status", "accepted"},
                      {"effect", "recorded_only"},
                      {"recorded_at", "2026-01-01T00:00:00Z"}};
    return replies::json(ack.dump());
  });
  return controls;
}

FakeGatewayHost::FakeGatewayHost(std::string cf_ray) {
  Reply reply = replies::json(R"({"status":"ok"})");
  reply.headers.emplace_back("cf-ray", std::move(cf_ray));
  fake_.route("GET", "/health", std::move(reply));
}

// The given reply stands on its own: the "cf-ray" header set by the constructor is not carried
// over, so a test that still needs it must put it into the reply.
void FakeGatewayHost::set_health(Reply reply) { fake_.route("GET", "/health", std::move(reply)); }

}  // namespace qx::testing
