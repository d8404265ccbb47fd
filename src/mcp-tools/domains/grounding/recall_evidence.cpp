// The recall's primary evidence: one request naming the items the recall
// found, and the checks the service's answer must pass before any of it is
// shown as evidence.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>

#include "mcp-client/call_bounds.hpp"
#include "mcp-client/client.hpp"
#include "mcp-tools/domains/grounding/grounding.hpp"
#include "mcp-tools/domains/grounding/recall_supplements.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Counted after duplicates are dropped. One source more than this makes the whole supplement
// unavailable; the list is not cut to fit.
constexpr std::size_t kRecallEvidenceMaxSources = 20;
constexpr std::string_view kRecallEvidencePath = "/session/recall/evidence";
// The reply must repeat this text exactly in "evidence_contract", or none of its results are used.
constexpr std::string_view kRecallEvidenceContract = "supplemental_primary_v1";

using RecallEvidenceSource = std::pair<std::string, std::string>;  // kind, UUID text

namespace j = types::json;

struct RecallEvidenceSourceRef {
  std::string id;
  std::string kind;
};

const j::Record& describe(const RecallEvidenceSourceRef*) {
  static constexpr j::Field fields[] = {
      j::field<&RecallEvidenceSourceRef::id>("id"),
      j::field<&RecallEvidenceSourceRef::kind>("kind"),
  };
  static constexpr j::Record record{"RecallEvidenceSourceRef", fields};
  return record;
}

struct RecallEvidenceBody {
  std::string query;
  std::string workspace_id;
  std::optional<types::Uuid> project_id;
  std::vector<RecallEvidenceSourceRef> sources;
};

// The reply check depends on this shape: query, workspace and project must come back as they were
// asked, with a null "project_id" when the recall has no project.
const j::Record& describe(const RecallEvidenceBody*) {
  static constexpr j::Field fields[] = {
      j::field<&RecallEvidenceBody::query>("query"),
      j::field<&RecallEvidenceBody::workspace_id>("workspace_id"),
      j::field<&RecallEvidenceBody::project_id>("project_id").written_as_null(),
      j::field<&RecallEvidenceBody::sources>("sources"),
  };
  static constexpr j::Record record{"RecallEvidenceBody", fields};
  return record;
}

// An exact, case-sensitive test for both directions: it gates the kinds that are sent and the
// kinds that an answer may carry.
bool recall_evidence_kind_known(std::string_view kind) {
  return kind == "doc" || kind == "node" || kind == "event";
}

// Adds the item's source unless one like it came first; false for an item
// that names no source.
bool add_recall_evidence_source(const json& item, std::optional<std::string> kind,
                                std::vector<RecallEvidenceSource>& sources,
                                std::set<RecallEvidenceSource>& seen) {
  if (!item.is_object()) return false;
  // Documents arrive with their kind fixed by the caller; a decision names its own in "source".
  // That text is lower-cased first, so "Node" counts as "node", while a word outside the known
  // kinds makes the item fail.
  if (!kind) {
    const std::string* source = types::json_string_member(item, "source");
    if (source == nullptr) return false;
    kind = types::ascii_lowercase(*source);
  }
  if (!recall_evidence_kind_known(*kind)) return false;
  const std::string* id = types::json_string_member(item, "id");
  if (id == nullptr) return false;
  // The id is stored as to_string writes it, not as the item spelled it. Two spellings that parse
  // to the same UUID therefore count as one source, and an answer has to use the stored spelling
  // to match.
  auto uuid = types::Uuid::parse(*id);
  if (!uuid) return false;
  RecallEvidenceSource entry{std::move(*kind), uuid->to_string()};
  // The set takes a copy and the vector takes the original, so the vector keeps the order in which
  // sources were first seen. A duplicate adds nothing but still returns true, because it is no
  // failure.
  if (seen.insert(entry).second) sources.push_back(std::move(entry));
  return true;
}

// A member that is absent or no text counts as a mismatch, so callers need no separate test for
// presence.
bool recall_evidence_text_is(const json& object, std::string_view key, std::string_view want) {
  const std::string* text = types::json_string_member(object, key);
  return text != nullptr && *text == want;
}

// What the answer is held against. The sources pointer borrows the caller's set, which must
// outlive this object and keep its content until the reply has been checked.
struct RecallEvidenceAsked {
  std::string query;
  std::string query_sha256;
  std::string workspace_id;
  std::optional<types::Uuid> project_id;
  const std::set<RecallEvidenceSource>* sources;
};

// Judges one result. The answered set is carried from result to result, so a source that comes
// back twice fails on its second appearance.
bool recall_evidence_result_holds(const json& result, const RecallEvidenceAsked& asked,
                                  std::set<RecallEvidenceSource>& answered) {
  if (!result.is_object()) return false;
  const std::string* id = types::json_string_member(result, "id");
  if (id == nullptr) return false;
  const std::string* kind = types::json_string_member(result, "source_kind");
  if (kind == nullptr) return false;
  // Kind and id are compared as raw text, without lower-casing or parsing, so they must equal the
  // asked pair character for character.
  RecallEvidenceSource pair{*kind, *id};
  if (!answered.insert(pair).second) return false;
  if (asked.sources->count(pair) == 0) return false;

  const json* metadata = types::json_member(result, "metadata");
  if (metadata == nullptr || !metadata->is_object()) return false;
  if (!recall_evidence_text_is(*metadata, "source_kind", *kind) ||
      !recall_evidence_text_is(*metadata, "source_entity_id", *id)) {
    return false;
  }
  const json* provenance = types::json_member(*metadata, "retrieval_provenance");
  if (provenance == nullptr || !provenance->is_object() ||
      !recall_evidence_text_is(*provenance, "evidence_source", "primary_authorized_display")) {
    return false;
  }
  const json* scope = types::json_member(*provenance, "source_scope");
  if (scope == nullptr || !scope->is_object()) return false;
  // The member must be present, but null is accepted and means a source bound to no project. Any
  // other value must be a text that parses as a UUID.
  const json* scope_project = types::json_member(*scope, "project_id");
  if (scope_project == nullptr) return false;
  std::optional<types::Uuid> scope_project_id;
  if (!scope_project->is_null()) {
    if (!scope_project->is_string()) return false;
    auto parsed = types::Uuid::parse(scope_project->get_ref<const std::string&>());
    if (!parsed) return false;
    scope_project_id = *parsed;
  }
  // The member's name is built from the kind: a result of kind "node" must repeat its id under
  // "node_id", one of kind "doc" under "doc_id".
  if (!recall_evidence_kind_known(*kind) ||
      !recall_evidence_text_is(*metadata, *kind + "_id", *id)) {
    return false;
  }
  const json* metadata_scope = types::json_member(*metadata, "source_scope");
  // The scope is stated twice, and both statements must be equal as whole JSON values; an extra
  // member in one of them is enough to reject the result.
  if (metadata_scope == nullptr || *metadata_scope != *scope) return false;
  if (!recall_evidence_text_is(*scope, "workspace_id", asked.workspace_id)) return false;
  // Projects conflict only when both sides name one. A source without a project passes in a
  // project's recall, and a recall without a project accepts a source from any project of the
  // workspace.
  if (asked.project_id && scope_project_id && *scope_project_id != *asked.project_id) return false;
  const json* version = types::json_member(*provenance, "version");
  // The integer test comes first because the JSON library compares numbers by value: 2.0 would
  // otherwise equal 2.
  if (version == nullptr || !version->is_number_integer() || *version != 2) return false;
  // The hash ties the evidence to the query that was sent, so a result made for another message
  // fails here.
  return recall_evidence_text_is(*provenance, "query_sha256", asked.query_sha256) &&
         recall_evidence_text_is(*provenance, "score_kind", "uncalibrated") &&
         recall_evidence_text_is(*provenance, "calibration", "uncalibrated");
}

// Checks the envelope, then each result, and one bad result rejects the whole reply. Fewer results
// than sources asked for, or none at all, still pass.
bool recall_evidence_reply_holds(const json& reply, const RecallEvidenceAsked& asked) {
  if (!reply.is_object()) return false;
  if (!recall_evidence_text_is(reply, "evidence_contract", kRecallEvidenceContract) ||
      !recall_evidence_text_is(reply, "query", asked.query) ||
      !recall_evidence_text_is(reply, "workspace_id", asked.workspace_id)) {
    return false;
  }
  const json* project = types::json_member(reply, "project_id");
  if (project == nullptr) return false;
  // With a project asked, the reply must name that same project; without one, the member must be
  // there and be null.
  if (asked.project_id ? !recall_evidence_text_is(reply, "project_id", asked.project_id->to_string())
                       : !project->is_null()) {
    return false;
  }
  const json* degraded = types::json_member(reply, "degraded");
  if (degraded == nullptr || !degraded->is_boolean() || degraded->get<bool>()) return false;
  const json* errors = types::json_member(reply, "errors");
  if (errors == nullptr || !errors->is_array() || !errors->empty()) return false;
  const json* results = types::json_member(reply, "results");
  if (results == nullptr || !results->is_array()) return false;
  std::set<RecallEvidenceSource> answered;
  for (const json& result : *results) {
    if (!recall_evidence_result_holds(result, asked, answered)) return false;
  }
  return true;
}

// Touches just these three members, so a "degraded" flag or "errors" that the recall already had
// stay as they were.
void write_recall_evidence(json& recall, json results, json sources) {
  recall["supplemental_results"] = std::move(results);
  recall["supplemental_source_ids"] = std::move(sources);
  recall["supplemental_status"] = "available";
}

using RecallEvidenceReply = Result<types::JsonValue, types::ClientError>;

// The call, bounded by the deadline: the request core neither waits nor
// retries past it, and a late reply is stopped, never waited for.
std::optional<RecallEvidenceReply> send_recall_evidence(const client::McpClient& client,
                                                        client::OutgoingBody body,
                                                        const types::Deadline& deadline) {
  if (deadline.expired()) return std::nullopt;
  client::RequestOptions options;
  // The cast drops the fraction of a millisecond, so the timeout is never rounded up past the
  // deadline.
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remaining());
  std::stop_source abandon;
  // The closure owns copies of what it uses, because the pool may still be running it after this
  // function has given up and returned. The inner lambda may capture by reference, since it refers
  // to the closure's own members.
  auto call = [client, body = std::move(body), options, deadline, stop = abandon.get_token()]() {
    return client::with_call_bounds(client::CallBounds{deadline, stop}, [&] {
      return client.request<types::JsonValue>("POST", kRecallEvidencePath, &body, options);
    });
  };
  std::optional<RecallEvidenceReply> reply;
  if (types::Runtime* runtime = types::Runtime::current()) {
    // An empty reply means the wait ran out while the call was still going. The stop token stays
    // usable after the stop source is destroyed, so the abandoned call can still see the request.
    reply = runtime->spawn_blocking(std::move(call)).join_for(deadline);
    if (!reply) abandon.request_stop();
  } else {
    reply = call();
  }
  // A reply that arrived, but only after the deadline, is dropped as well.
  if (deadline.expired()) return std::nullopt;
  return reply;
}

}  // namespace

void fetch_recall_evidence_supplements(std::string_view message, const std::vector<json>& decisions,
                                       const std::vector<json>& docs, const client::McpClient& client,
                                       json& recall, const std::optional<types::Uuid>& workspace_id,
                                       const std::optional<types::Uuid>& project_id) {
  // Nothing could carry the outcome.
  if (!recall.is_object()) return;
  // The clock starts before the sources are gathered, so that work and the final checks use up the
  // same limit as the request.
  const types::Deadline deadline = types::Deadline::after(RECALL_EVIDENCE_TIME_LIMIT);
  if (!workspace_id) return mark_supplements_unavailable(recall);

  std::vector<RecallEvidenceSource> sources;
  std::set<RecallEvidenceSource> seen;
  // One item without a usable source fails the whole supplement. Documents go first, which also
  // puts them first in the request.
  for (const json& doc : docs) {
    if (!add_recall_evidence_source(doc, std::string("doc"), sources, seen)) {
      return mark_supplements_unavailable(recall);
    }
  }
  for (const json& decision : decisions) {
    if (!add_recall_evidence_source(decision, std::nullopt, sources, seen)) {
      return mark_supplements_unavailable(recall);
    }
  }
  // Duplicates are already gone: 15 documents and 8 decisions, 3 of which name the same documents,
  // make 20 sources and pass, while 21 would not.
  if (sources.size() > kRecallEvidenceMaxSources) return mark_supplements_unavailable(recall);
  // With nothing to ask about, no request is sent, and the empty lists count as available, not as
  // a failure.
  if (sources.empty()) return write_recall_evidence(recall, json::array(), json::array());

  // The set is lent by address; it lives to the end of this function and is not changed after this
  // point.
  RecallEvidenceAsked asked{std::string(message), types::sha256_hex(message),
                            workspace_id->to_string(), project_id, &seen};
  RecallEvidenceBody body{asked.query, asked.workspace_id, project_id, {}};
  // The pair holds kind then id, the record id then kind, so the two change places here.
  for (const auto& [kind, id] : sources) body.sources.push_back({id, kind});
  client::OutgoingBody outgoing =
      client::OutgoingBody::from_record(body, client::BodyText::by_name);
  // The reply's evidence names the sources as they were asked.
  json source_refs = outgoing.value.get().at("sources");

  auto reply = send_recall_evidence(client, std::move(outgoing), deadline);
  // The outer test catches a missed deadline, the inner one a call that failed; both leave the
  // recall with the same mark.
  if (!reply || !*reply) return mark_supplements_unavailable(recall);
  json& value = (*reply)->get();
  if (!recall_evidence_reply_holds(value, asked) || deadline.expired()) {
    return mark_supplements_unavailable(recall);
  }
  // The check above has proved that "results" is present and an array, so at cannot throw here.
  write_recall_evidence(recall, std::move(value.at("results")), std::move(source_refs));
}

}  // namespace qx::tools
