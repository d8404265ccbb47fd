/*
 * Answers a recall request by first building a reply that meets the whole contract and then
 * letting break_evidence damage it in the one way the test chose. The setters write that choice,
 * the delay and the empty switch into a State shared with the route handler, under its mutex. The
 * handler reads them anew for each request, so a setting holds until it is changed.
 */
#include "recall_evidence_routes.hpp"

#include <nettle/sha2.h>

#include <array>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace qx::testing {

using EvidenceJson = nlohmann::json;

struct RecallEvidenceRoutes::State {
  mutable std::mutex mu;
  RecallEvidenceBreak broken = RecallEvidenceBreak::none;
  std::chrono::milliseconds delay{0};
  bool empty = false;
};

namespace {

// Stands in for an id of the request wherever a break needs one that is well formed but foreign.
constexpr const char* kEvidenceOtherUuid = "00000000-0000-4000-8000-00000000beef";

// Gives 64 lowercase digits, high half of each byte first: 0xaf becomes "af". The
// query_sha256_upper break relies on the lowercase form.
std::string evidence_sha256_hex(const std::string& text) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&ctx, digest.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// An absent key yields null, so the reply echoes null for a member the request left out.
EvidenceJson evidence_member(const EvidenceJson& body, const char* key) {
  const auto it = body.find(key);
  return it == body.end() ? EvidenceJson() : *it;
}

// The id goes into three places that must agree: the result, source_entity_id and a member named
// after the kind, such as event_id for "event". The scope is likewise stored twice, in the
// metadata and in its provenance. Several breaks work by upsetting one of these copies.
EvidenceJson evidence_result(const EvidenceJson& source, const EvidenceJson& scope,
                             const std::string& query_sha256) {
  const std::string kind = source.value("kind", "event");
  const std::string id = source.value("id", "");
  EvidenceJson provenance{{"evidence_source", "primary_authorized_display"},
                          {"source_scope", scope},
                          {"version", 2},
                          {"query_sha256", query_sha256},
                          {"score_kind", "uncalibrated"},
                          {"calibration", "uncalibrated"},
                          {"query_term_matches", 1},
                          {"query_term_count", 1},
                          {"lexical_query_coverage", 1.0}};
  EvidenceJson metadata{{"source_kind", kind},
                        {"source_entity_id", id},
                        {kind + "_id", id},
                        {"source_scope", scope},
                        {"title", "Evidence for " + kind + " " + id},
                        {"retrieval_provenance", std::move(provenance)}};
  return EvidenceJson{{"id", id}, {"source_kind", kind}, {"metadata", std::move(metadata)}};
}

// Breaks one requirement in an answer that met them all.
void break_evidence(EvidenceJson& reply, RecallEvidenceBreak what) {
  EvidenceJson& results = reply["results"];
  // These pointers reach into the results array, so they hold only until it grows or is replaced;
  // the cases that do so use them no further.
  EvidenceJson* first = results.empty() ? nullptr : &results[0];
  EvidenceJson* metadata = first != nullptr ? &(*first)["metadata"] : nullptr;
  EvidenceJson* provenance = metadata != nullptr ? &(*metadata)["retrieval_provenance"] : nullptr;
  // Breaks of the reply's top level come first and return, since they work without any result. The
  // rest fall through to the second switch.
  switch (what) {
    case RecallEvidenceBreak::none: return;
    case RecallEvidenceBreak::contract_name: reply["evidence_contract"] = "supplemental_primary_v2"; return;
    // Only the echoed text gains a space; the hashes in the results still belong to the query as
    // sent. The query must be a string here.
    case RecallEvidenceBreak::query: reply["query"] = reply["query"].get<std::string>() + " "; return;
    case RecallEvidenceBreak::workspace_id: reply["workspace_id"] = kEvidenceOtherUuid; return;
    case RecallEvidenceBreak::project_id_missing: reply.erase("project_id"); return;
    case RecallEvidenceBreak::degraded_missing: reply.erase("degraded"); return;
    case RecallEvidenceBreak::degraded_true: reply["degraded"] = true; return;
    case RecallEvidenceBreak::errors_listed: reply["errors"] = EvidenceJson::array({"slow"}); return;
    case RecallEvidenceBreak::results_not_array: reply["results"] = EvidenceJson::object(); return;
    default: break;
  }
  // Without a result there is nothing to damage, so the remaining breaks leave the reply valid.
  if (first == nullptr) return;
  const std::string kind = (*first)["source_kind"].get<std::string>();
  switch (what) {
    case RecallEvidenceBreak::result_id_missing: first->erase("id"); break;
    // The copy gets the foreign id in all three places, so it is consistent in itself and wrong
    // only in that no source asked for it.
    case RecallEvidenceBreak::unrequested_source: {
      EvidenceJson extra = *first;
      extra["id"] = kEvidenceOtherUuid;
      extra["metadata"]["source_entity_id"] = kEvidenceOtherUuid;
      extra["metadata"][kind + "_id"] = kEvidenceOtherUuid;
      results.push_back(std::move(extra));
      break;
    }
    case RecallEvidenceBreak::duplicate_result: results.push_back(*first); break;
    case RecallEvidenceBreak::metadata_source_kind: (*metadata)["source_kind"] = "other"; break;
    case RecallEvidenceBreak::metadata_entity_id: (*metadata)["source_entity_id"] = kEvidenceOtherUuid; break;
    case RecallEvidenceBreak::evidence_source: (*provenance)["evidence_source"] = "search_index"; break;
    // Both copies of the scope lose the member together; changing one alone would also make them
    // differ, which is the separate scopes_differ break.
    case RecallEvidenceBreak::scope_project_missing:
      (*provenance)["source_scope"].erase("project_id");
      (*metadata)["source_scope"].erase("project_id");
      break;
    case RecallEvidenceBreak::kind_named_id: (*metadata)[kind + "_id"] = kEvidenceOtherUuid; break;
    case RecallEvidenceBreak::scopes_differ: (*metadata)["source_scope"]["extra"] = true; break;
    case RecallEvidenceBreak::scope_workspace:
      (*provenance)["source_scope"]["workspace_id"] = kEvidenceOtherUuid;
      (*metadata)["source_scope"]["workspace_id"] = kEvidenceOtherUuid;
      break;
    case RecallEvidenceBreak::foreign_project:
      (*provenance)["source_scope"]["project_id"] = kEvidenceOtherUuid;
      (*metadata)["source_scope"]["project_id"] = kEvidenceOtherUuid;
      break;
    // Serialized as 2.0, this equals 2 in value, so only a check of the number's type notices it.
    case RecallEvidenceBreak::version_as_float: (*provenance)["version"] = 2.0; break;
    // The digest stays the same number: "a9" turns into "A9", which only a case-sensitive
    // comparison rejects.
    case RecallEvidenceBreak::query_sha256_upper: {
      std::string upper = (*provenance)["query_sha256"].get<std::string>();
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      (*provenance)["query_sha256"] = upper;
      break;
    }
    case RecallEvidenceBreak::score_kind: (*provenance)["score_kind"] = "calibrated"; break;
    case RecallEvidenceBreak::calibration: (*provenance)["calibration"] = "platt"; break;
    default: break;
  }
}

}  // namespace

std::shared_ptr<RecallEvidenceRoutes> RecallEvidenceRoutes::install(FakeService& fake) {
  auto routes = std::make_shared<RecallEvidenceRoutes>();
  routes->state_ = std::make_shared<State>();
  std::shared_ptr<State> state = routes->state_;
  fake.route("POST", "/api/v1/session/recall/evidence", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    EvidenceJson body = EvidenceJson::parse(r.body, nullptr, false);
    if (!body.is_object()) return replies::error(400, "body must be a JSON object");
    const EvidenceJson query = evidence_member(body, "query");
    // Hashed from the request, before break_evidence can alter the echoed query.
    const std::string query_sha256 = evidence_sha256_hex(query.is_string() ? query.get<std::string>() : "");
    const EvidenceJson scope{{"workspace_id", evidence_member(body, "workspace_id")},
                             {"project_id", evidence_member(body, "project_id")}};
    EvidenceJson results = EvidenceJson::array();
    const EvidenceJson sources = evidence_member(body, "sources");
    // Yields one result per source, in request order, repeats included. Sources that are missing
    // or not an array give the same empty list as answer_empty.
    if (!state->empty && sources.is_array()) {
      for (const EvidenceJson& source : sources) results.push_back(evidence_result(source, scope, query_sha256));
    }
    EvidenceJson reply{{"evidence_contract", "supplemental_primary_v1"},
                       {"query", query},
                       {"workspace_id", scope["workspace_id"]},
                       {"project_id", scope["project_id"]},
                       {"degraded", false},
                       {"errors", EvidenceJson::array()},
                       {"results", std::move(results)}};
    // Runs last, on the finished reply, so that exactly the chosen member departs from the
    // contract.
    break_evidence(reply, state->broken);
    Reply out = replies::json(reply.dump());
    // The wait travels with the reply and is not slept here, so the mutex is free again while it
    // lasts.
    out.delay = state->delay;
    return out;
  });
  return routes;
}

// Replaces the earlier choice, so breaks do not add up; none restores the valid answer.
void RecallEvidenceRoutes::break_requirement(RecallEvidenceBreak what) {
  std::lock_guard lock(state_->mu);
  state_->broken = what;
}

void RecallEvidenceRoutes::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mu);
  state_->delay = delay;
}

// While this is on, breaks inside a result have no effect, but those of the top level still apply.
void RecallEvidenceRoutes::answer_empty(bool empty) {
  std::lock_guard lock(state_->mu);
  state_->empty = empty;
}

}  // namespace qx::testing
