/*
 * Turns a decision reference, a new decision or a lifecycle action into requests to the memory
 * service, and words each outcome as text plus JSON. Creating and acting both check their leading
 * texts first, then settle the scope, then resolve decision references inside that scope, and only
 * then post. A 404 from the typed endpoint opens a second route: creating stores a memory event in
 * place of the decision, and a supersede with a known successor writes a node link. Other errors
 * from those posts go back to the caller as they came. The functions keep no state of their own
 * between calls.
 */
#include "mcp-tools/domains/memory/decisions.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/calls/memory_decisions.hpp"
#include "mcp-client/calls/memory_events.hpp"
#include "mcp-client/calls/memory_nodes.hpp"
#include "mcp-client/parity.hpp"
#include "mcp-tools/degraded_notes.hpp"
#include "mcp-tools/domains/display/memory_titles.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/memory/lookup.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

using nlohmann::json;
using types::ClientError;
using types::Uuid;

namespace {

// Ranking sees only what the one list request returned, so a smaller value could turn a match into
// a refusal, or hide a rival that would have made the title ambiguous.
constexpr std::int64_t kDecisionLookupLimit = 25;

// Refusals worded here are Validation errors, so dec_is_not_found can never take one for a 404
// answer and start a fallback.
ClientError dec_refusal(std::string text) { return ClientError::Validation{std::move(text)}; }

// An absent value and "   " both return nothing, while "  api " returns "api". The result is a
// copy, because the trimmed view points into the caller's string.
std::optional<std::string> dec_non_blank_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Both create paths build their operation_status with this, so a caller reads the outcome the same
// way whether a decision or a fallback event was stored.
json dec_operation_completed(std::string_view operation) {
  return {{"operation", operation}, {"state", "completed"}};
}

// 1.0 reads "1", 0.85 reads "0.85".
std::string dec_shortest_number(double value) {
  // Without a precision argument, to_chars gives the shortest text that reads back as the same
  // double. That is at most 24 characters, so the buffer cannot run out.
  std::array<char, 64> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  // to_chars writes no terminating zero, so the length has to come from written.ptr.
  return std::string(buffer.data(), written.ptr);
}

// Decides between a fallback and a plain failure. For an error of another kind, get returns null
// and the answer is false.
bool dec_is_not_found(const ClientError& error) {
  const auto* http = error.get<ClientError::Http>();
  return http != nullptr && http->code == types::ApiErrorCode::NotFound;
}

// The note takes the first line: note "N" and text "T" give "N\nT". Without a note the text is
// returned unchanged.
std::string dec_with_note(const std::optional<std::string>& note, std::string text) {
  if (!note) return text;
  return *note + "\n" + text;
}

// Used for the word lists in refusals: "supersede" and "dispute" become "supersede, dispute". An
// empty span gives an empty string.
std::string dec_join_words(std::span<const std::string_view> words) {
  std::string out;
  for (const auto word : words) {
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

// The structured fields of a decision as they travel in the request body and
// in the fallback event's provenance.
struct dec_DecisionFields {
  // Trimmed, and not empty once memory_create_decision has passed its first check.
  std::string title;
  // The trimmed content, or the trimmed rationale when the content is blank.
  std::string content;
  // Either unset or holding at least one entry, since normalize_decision_alternatives never
  // returns an empty list. The fallback summary relies on this when it prints its heading on
  // presence alone.
  std::optional<std::vector<types::JsonValue>> alternatives;
  std::optional<std::string> scope;
  // The id found by resolve_decision_reference, not the text the caller typed.
  std::optional<Uuid> supersedes;
};

// The decision's own members, kept in the fallback event's provenance;
// unset ones null.
struct dec_StructuredFallback {
  // Kept exactly as given, while the readable summary prints it trimmed. Confidence and category
  // also come straight from the input; the other members come from the prepared fields.
  std::optional<std::string> rationale;
  std::optional<std::vector<types::JsonValue>> alternatives;
  std::optional<std::string> scope;
  std::optional<double> confidence;
  std::optional<Uuid> supersedes;
  std::optional<std::string> category;
};

// The pointer only selects the overload by type and is not read. The names listed here become the
// keys under "structured" in stored events, so renaming one changes what readers of those events
// find.
const types::json::Record& describe(const dec_StructuredFallback*) {
  namespace j = types::json;
  using R = dec_StructuredFallback;
  // Static storage is needed because the record built over this array is returned by reference and
  // used after the call ends.
  static constexpr j::Field fields[] = {
      j::field<&R::rationale>("rationale"),   j::field<&R::alternatives>("alternatives"),
      j::field<&R::scope>("scope"),           j::field<&R::confidence>("confidence"),
      j::field<&R::supersedes>("supersedes"), j::field<&R::category>("category"),
  };
  static constexpr j::Record record{
      .name = "dec_StructuredFallback", .fields = fields, .absent_written_as_null = true};
  return record;
}

// The outer object of the provenance: a marker saying which route wrote the event, next to the
// decision's own members.
struct dec_FallbackProvenance {
  std::string source;
  dec_StructuredFallback structured;
};

// This record sets no rule for absent members, because neither of its two members is optional.
const types::json::Record& describe(const dec_FallbackProvenance*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&dec_FallbackProvenance::source>("source"),
      j::field<&dec_FallbackProvenance::structured>("structured"),
  };
  static constexpr j::Record record{"dec_FallbackProvenance", fields};
  return record;
}

// Builds Markdown in which unset parts leave no trace. Content "Use queues" with scope "api" and
// confidence 0.85, and nothing else, gives "Use queues", a blank line, "**Scope:** api" and on the
// next line "**Confidence:** 0.85".
std::string dec_fallback_summary(const CreateDecisionInput& input,
                                 const dec_DecisionFields& fields) {
  std::string out = fields.content;
  if (const auto rationale = dec_non_blank_trimmed(input.rationale)) {
    out += "\n\n### Rationale\n" + *rationale;
  }
  if (fields.alternatives) {
    out += "\n\n### Alternatives considered";
    for (const auto& alternative : *fields.alternatives) {
      // Objects pass normalization without a look at their members, so the option may be missing
      // or not a string. Such an entry is still listed, as "(unnamed)", and keeps its rejection
      // reason.
      const auto* option = types::json_string_member(alternative.get(), "option");
      out += "\n- ";
      out += option ? *option : std::string("(unnamed)");
      const auto* reason = types::json_string_member(alternative.get(), "rejected_reason");
      // Trimming serves only the blank test here; the reason itself is printed with its own
      // spacing.
      if (reason != nullptr && !types::trim_white_space(*reason).empty()) {
        out += " \u2014 rejected: " + *reason;
      }
    }
  }
  if (fields.scope) out += "\n\n**Scope:** " + *fields.scope;
  if (input.confidence) out += "\n**Confidence:** " + dec_shortest_number(*input.confidence);
  return out;
}

// Stores the decision twice inside one event: as readable Markdown in the content and as separate
// members in the provenance, so the members can be read back without parsing the text. If the
// capture fails as well, its error is returned and no further route is tried.
Result<types::ToolResult, ClientError> dec_record_as_event(const CreateDecisionInput& input,
                                                           const dec_DecisionFields& fields,
                                                           const ValidatedScope& scope,
                                                           const client::McpClient& client) {
  const dec_FallbackProvenance provenance{.source = "create_decision_fallback",
                                          .structured = {.rationale = input.rationale,
                                                         .alternatives = fields.alternatives,
                                                         .scope = fields.scope,
                                                         .confidence = input.confidence,
                                                         .supersedes = fields.supersedes,
                                                         .category = input.category}};
  // The describe overloads above settle the shape: {"source": "create_decision_fallback",
  // "structured": {...}}.
  json provenance_value;
  types::json::to_value(provenance, provenance_value);
  client::CaptureEventRequest event{
      .title = fields.title,
      .content = dec_fallback_summary(input, fields),
      .event_type = std::string("decision"),
      .importance = std::nullopt,
      .tags = input.tags,
      .session_id = input.session_id,
      .code_refs = std::nullopt,
      .provenance = types::JsonValue(std::move(provenance_value)),
      .workspace_id = scope.workspace_id,
      .project_id = scope.project_id,
  };
  auto created = client::capture_memory_event(client, std::move(event));
  if (!created) return qx::err(std::move(created).error());
  // id_text points into the answer held by created, and take() below gives that answer away, so
  // the id is copied into its own string first.
  const auto* id_text = types::json_string_member(created->get(), "id");
  const std::string id = id_text ? *id_text : std::string("unknown");
  std::string text = "Decision recorded as a memory event: " + fields.title + " (ID: " + id +
                     ").\n[PARTIAL] typed decision endpoint unavailable (404 on POST "
                     "/memory/decisions); stored via /memory/events with the structured fields "
                     "in provenance.\nProgress: completed.";
  // id and event_id are equal because the stored record is an event, and node_id is null. The
  // fallback and degraded members let a caller tell this reply from a typed one without reading
  // the text.
  json value = {
      {"id", id},
      {"event_id", id},
      {"node_id", nullptr},
      {"deduplicated", false},
      {"fallback", "memory_events"},
      {"degraded", json::array({{{"source", "decisions_create"},
                                 {"detail",
                                  "POST /memory/decisions returned 404; decision stored as a "
                                  "memory event"}}})},
      {"raw", created->take()},
      {"operation_status", dec_operation_completed("create_decision")},
  };
  return tool_result_from_text_and_json(dec_with_note(scope.note, std::move(text)),
                                        std::move(value));
}

// Words the success reply from whatever the answer holds. With title "Use queues", id "d1" and
// node_id "n1" the text begins "Decision recorded: Use queues (id: d1, node_id: n1)". A missing or
// non-string id reads "unknown", and the other ids are left out when missing.
types::ToolResult dec_recorded_reply(const dec_DecisionFields& fields, json answer,
                                     const std::optional<std::string>& note) {
  const auto* id_text = types::json_string_member(answer, "id");
  std::string text = "Decision recorded: " + fields.title +
                     " (id: " + (id_text ? *id_text : std::string("unknown"));
  std::vector<std::string> extras;
  if (const auto* node_id = types::json_string_member(answer, "node_id")) {
    extras.push_back("node_id: " + *node_id);
  }
  if (const auto* event_id = types::json_string_member(answer, "event_id")) {
    extras.push_back("event_id: " + *event_id);
  }
  for (const auto& extra : extras) text += ", " + extra;
  text += ")";
  const auto* deduplicated = types::json_member(answer, "deduplicated");
  // get<bool> throws on a value that is not a boolean, so the type is tested first and anything
  // else counts as not deduplicated.
  if (deduplicated != nullptr && deduplicated->is_boolean() && deduplicated->get<bool>()) {
    text += " \u2014 deduplicated against an existing decision";
  }
  text += ".\nProgress: completed.";
  // Indexing by key throws on an array or a string, so the status is added to objects only. The
  // text is complete by now, which matters because the ids above are read through pointers into
  // this answer and it is moved away next.
  if (answer.is_object()) answer["operation_status"] = dec_operation_completed("create_decision");
  return tool_result_from_text_and_json(dec_with_note(note, std::move(text)), std::move(answer));
}

}  // namespace

// A UUID is returned without checking that such a decision exists. For other text there are three
// good or bad ends: an exact match is taken silently, close rivals are refused with a list, and a
// clear but inexact best match is taken with a note, so the caller can see which decision was
// chosen.
Result<ResolvedDecision, ClientError> resolve_decision_reference(
    std::string_view reference, const client::McpClient& client,
    const std::optional<Uuid>& workspace, const std::optional<Uuid>& project) {
  const std::string_view trimmed = types::trim_white_space(reference);
  if (auto id = Uuid::parse(trimmed)) return ResolvedDecision{*id, std::nullopt};
  // Without this refusal a blank reference would go out as a list request with an empty query, and
  // an unrelated decision could be picked from the answer.
  if (trimmed.empty()) return qx::err(dec_refusal("decision_id is required"));

  client::DecisionListQuery query;
  query.workspace_id = workspace;
  query.project_id = project;
  query.query = std::string(trimmed);
  query.status = std::string("all");
  query.limit = kDecisionLookupLimit;
  auto listed = client::fetch_decisions_with_parity(client, query);
  if (!listed) return qx::err(std::move(listed).error());
  const json* items = types::json_member(listed->get(), "items");
  // An answer without an items array is ranked as an empty list and so ends in the "No decisions
  // match" refusal. The empty array is a named local so that both arms of the choice below refer
  // to a living object.
  const json no_items = json::array();
  const auto candidates =
      rank_lookup_candidates(items != nullptr && items->is_array() ? *items : no_items, trimmed,
                             NODE_TITLE_MEMBERS, LOOKUP_RESOLVE_LIMIT);
  if (candidates.empty()) {
    const std::string text(trimmed);
    return qx::err(dec_refusal("No decisions match \"" + text +
                               "\". Use memory(action=\"decisions\", query=\"" + text +
                               "\", status=\"all\") to inspect candidates."));
  }
  const LookupCandidate& best = candidates.front();
  // Tested before ambiguity, so an exact best match is accepted even when other candidates come
  // close to it.
  if (best.exact) return ResolvedDecision{best.id, std::nullopt};
  if (lookup_is_ambiguous(candidates)) {
    return qx::err(dec_refusal(render_ambiguous_decisions(trimmed, candidates)));
  }
  return ResolvedDecision{best.id, "Resolved decision \"" + std::string(trimmed) + "\" to **" +
                                       best.title + "** (id: " + best.id.to_string() + ")."};
}

// Numbering starts at 1, and the ids are printed because the caller is told to retry with one.
// Taking the smaller of the two counts keeps the index in range when fewer candidates exist than
// may be listed.
std::string render_ambiguous_decisions(std::string_view reference,
                                       std::span<const LookupCandidate> candidates) {
  std::string out = "Multiple decisions match \"" + std::string(reference) +
                    "\". Retry with an explicit decision id:\n\n";
  const std::size_t shown = std::min(candidates.size(), LOOKUP_LISTED_CANDIDATES);
  for (std::size_t i = 0; i < shown; ++i) {
    out += std::to_string(i + 1) + ". **" + candidates[i].title +
           "** (id: " + candidates[i].id.to_string() + ")\n";
  }
  return out;
}

// For example " Use a queue ", "", 7 and {"option": "X"} become {"option": "Use a queue"} and
// {"option": "X"}: the blank text and the number drop out and the order stays.
std::optional<std::vector<types::JsonValue>> normalize_decision_alternatives(
    const std::optional<std::vector<types::JsonValue>>& alternatives) {
  if (!alternatives) return std::nullopt;
  std::vector<types::JsonValue> out;
  for (const auto& entry : *alternatives) {
    const json& value = entry.get();
    if (value.is_object()) {
      out.emplace_back(value);
    } else if (value.is_string()) {
      // get_ref gives a reference to the string inside the entry. A copy from get would be a
      // temporary, and the trimmed view would dangle after this statement.
      const std::string_view trimmed = types::trim_white_space(value.get_ref<const std::string&>());
      if (!trimmed.empty()) out.emplace_back(json{{"option", std::string(trimmed)}});
    }
  }
  // A list with no usable entry is treated like no list, so an empty array never reaches the
  // request body or the summary heading.
  if (out.empty()) return std::nullopt;
  return out;
}

// Prepares one set of fields that serves both the typed request and the fallback event. Title and
// content are checked before the scope is resolved, so a call lacking them is refused without any
// request.
Result<types::ToolResult, ClientError> memory_create_decision(const CreateDecisionInput& input,
                                                              const ScopeServices& services) {
  dec_DecisionFields fields;
  fields.title = std::string(types::trim_white_space(input.title));
  if (fields.title.empty()) return qx::err(dec_refusal("title is required"));
  // Content wins when both texts are given. The rationale stands in only when content is absent or
  // blank, and two blank texts are refused.
  if (auto content = dec_non_blank_trimmed(input.content)) {
    fields.content = std::move(*content);
  } else if (auto rationale = dec_non_blank_trimmed(input.rationale)) {
    fields.content = std::move(*rationale);
  } else {
    return qx::err(dec_refusal("content (or rationale) is required"));
  }

  auto resolved = resolve_validated_scope(services, input.workspace_id, input.project_id);
  if (!resolved) return qx::err(std::move(resolved).error());
  const ValidatedScope scope = std::move(resolved).value();

  fields.alternatives = normalize_decision_alternatives(input.alternatives);
  // A blank value means that nothing is superseded. A reference that cannot be resolved stops the
  // creation here, before anything is stored, so no decision is saved with its link silently
  // missing.
  if (const auto supersedes = dec_non_blank_trimmed(input.supersedes)) {
    auto found = resolve_decision_reference(*supersedes, services.client, scope.workspace_id,
                                            scope.project_id);
    if (!found) return qx::err(std::move(found).error());
    fields.supersedes = found->id;
  }
  fields.scope = dec_non_blank_trimmed(input.scope);

  std::optional<Uuid> workspace = scope.workspace_id;
  std::optional<Uuid> project = scope.project_id;
  if (!workspace) {
    const auto config = services.client.effective_config();
    workspace = Uuid::parse_optional(config.default_workspace_id);
    // The default project is considered only when the workspace also came from the defaults. A
    // workspace settled by the scope is therefore never paired with a project from the
    // configuration.
    if (!project) project = Uuid::parse_optional(config.default_project_id);
  }
  // The request body holds a plain workspace id, not an optional one, so the dereference below
  // depends on this refusal.
  if (!workspace) {
    return qx::err(dec_refusal("workspace_id is required to create a decision. Run init first."));
  }

  const client::MemoryDecisionBody body{.workspace_id = *workspace,
                                        .project_id = project,
                                        .title = fields.title,
                                        .content = fields.content,
                                        .rationale = input.rationale,
                                        .alternatives = fields.alternatives,
                                        .scope = fields.scope,
                                        .confidence = input.confidence,
                                        .supersedes = fields.supersedes,
                                        .category = input.category,
                                        .tags = input.tags,
                                        .session_id = input.session_id};
  auto answer = client::post_memory_decision(services.client, body);
  if (!answer) {
    // Only a 404 leads to the event. After another failure, such as a lost connection, the
    // decision might already be stored, and an event would then record it a second time.
    if (dec_is_not_found(answer.error()))
      return dec_record_as_event(input, fields, scope, services.client);
    return qx::err(std::move(answer).error());
  }
  // Runs only after the post has succeeded, so that later reads do not rest on what was cached
  // before this write.
  client::invalidate_memory_write_caches(services.client);
  return dec_recorded_reply(fields, answer->take(), scope.note);
}

// The refusal takes its words from DECISION_ACTION_WORDS, so a new action shows up in the message
// without an edit here.
Result<std::string, ClientError> require_decision_action(
    const std::optional<std::string>& decision_action) {
  if (!decision_action) {
    return qx::err(dec_refusal(
        "decision_action is required (one of: " + dec_join_words(DECISION_ACTION_WORDS) + ")"));
  }
  return *decision_action;
}

// An empty string counts as given and is returned as it is.
Result<std::string, ClientError> require_new_content(
    const std::optional<std::string>& new_content) {
  if (!new_content) return qx::err(dec_refusal("new_content is required"));
  return *new_content;
}

// Resolves the decision and its optional successor in the same scope, posts the action, and words
// the reply. The action word is checked first, so an unknown word costs no request.
Result<types::ToolResult, ClientError> memory_apply_decision_action(
    const DecisionActionInput& input, const ScopeServices& services) {
  // " Supersede " becomes "supersede". The normalized word is what gets compared, sent and
  // reported, while the refusal quotes the input as typed.
  const std::string word = types::ascii_lowercase(types::trim_white_space(input.decision_action));
  if (std::find(std::begin(DECISION_ACTION_WORDS), std::end(DECISION_ACTION_WORDS), word) ==
      std::end(DECISION_ACTION_WORDS)) {
    return qx::err(dec_refusal("Invalid decision_action '" + input.decision_action +
                               "'. Use one of: " + dec_join_words(DECISION_ACTION_WORDS)));
  }

  auto resolved = resolve_tool_scope(services, input.workspace_id, input.project_id);
  if (!resolved) return qx::err(std::move(resolved).error());
  const ResolvedScope scope = std::move(resolved).value();

  auto decision = resolve_decision_reference(input.decision_id, services.client, scope.workspace_id,
                                             scope.project_id);
  if (!decision) return qx::err(std::move(decision).error());
  std::optional<Uuid> successor;
  // A blank successor is the same as none. One that is given but cannot be resolved ends the call
  // before the action is posted.
  if (const auto successor_text = dec_non_blank_trimmed(input.successor_id)) {
    auto found = resolve_decision_reference(*successor_text, services.client, scope.workspace_id,
                                            scope.project_id);
    if (!found) return qx::err(std::move(found).error());
    successor = found->id;
  }
  // These two actions need another decision to point to. A non-blank title is enough at this
  // point, because it travels in the body for a new successor. The references are resolved
  // earlier, so a bad reference is reported before this refusal.
  if ((word == "supersede" || word == "choose_successor") && !successor &&
      !dec_non_blank_trimmed(input.title)) {
    return qx::err(
        dec_refusal("successor_id (or title for a new successor) is required for "
                    "decision_action=\"" +
                    word + "\""));
  }

  std::string text = decision->note ? *decision->note + "\n" : std::string();
  const std::string decision_id = decision->id.to_string();
  const client::DecisionActionBody body{
      .action = word, .successor_id = successor, .reason = input.reason, .title = input.title};
  auto answer = client::post_decision_action(services.client, decision->id, body);
  if (answer) {
    client::invalidate_memory_write_caches(services.client);
    // applied and decision_object below point into this value, so it must stay in place until the
    // text is finished.
    json value = answer->take();
    const json* applied = types::json_member(value, "applied");
    // Three outcomes are kept apart: a missing or non-boolean member reads "unknown" and is not
    // passed off as "false".
    const std::string applied_text = applied != nullptr && applied->is_boolean()
                                         ? (applied->get<bool>() ? "true" : "false")
                                         : "unknown";
    const json* decision_object = types::json_member(value, "decision");
    const std::string title = decision_object != nullptr && decision_object->is_object()
                                  ? derive_display_title(*decision_object)
                                  : decision_id;
    std::string status = "unknown";
    if (decision_object != nullptr) {
      if (auto found = find_text_field_with_metadata_fallback(*decision_object, {"status"})) {
        status = std::string(*found);
      }
    }
    text += "[DECISION_ACTION] " + word + " applied=" + applied_text + " \u2014 " + title +
            " (id=" + decision_id + ") status=" + status + "\n";
    if (successor) text += "   successor=" + successor->to_string() + "\n";
    text += render_degraded_notes(value);
    return tool_result_from_text_and_json(dec_with_note(scope.note, std::move(text)),
                                          std::move(value));
  }
  // From here on the endpoint is known to have answered 404; other errors leave unchanged.
  if (!dec_is_not_found(answer.error())) return qx::err(std::move(answer).error());
  // The node link joins two existing ids, so it can stand in only for a supersede whose successor
  // was resolved. A supersede given just a title is refused here like the other actions, and since
  // nothing has been written yet, the message can say so.
  if (word != "supersede" || !successor) {
    return qx::err(dec_refusal("decision_action \"" + word +
                               "\" needs the typed decisions endpoint (POST /memory/decisions/" +
                               decision_id +
                               "/actions), which this server does not expose (404). No fallback "
                               "exists for this action; nothing was changed."));
  }

  const std::string successor_id = successor->to_string();
  // The order of the ids matters: the decision being replaced comes first and its successor
  // second, as the arrow in the text below shows.
  auto linked = client::link_superseded_node(services.client, decision->id, successor_id);
  if (!linked) return qx::err(std::move(linked).error());
  client::invalidate_memory_write_caches(services.client);
  text += "[DECISION_ACTION] supersede applied via /memory/nodes/" + decision_id +
          "/supersede \u2014 " + decision_id + " \u2192 " + successor_id +
          "\n[PARTIAL] typed decision actions unavailable (404 on POST /memory/decisions/" +
          decision_id +
          "/actions); only the supersede link was written, status/freshness were not updated.";
  // Tells a program what the text tells a reader: the link was written by the other route.
  // json::array is spelled out so that degraded is a list even though it holds a single object.
  json value = {
      {"applied", true},
      {"action", word},
      {"decision_id", decision_id},
      {"successor_id", successor_id},
      {"fallback", "memory_nodes_supersede"},
      {"degraded", json::array({{{"source", "decision_actions"},
                                 {"detail",
                                  "POST /memory/decisions/:id/actions returned 404; used "
                                  "/memory/nodes/:id/supersede"}}})},
      {"raw", linked->take()},
  };
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

}  // namespace qx::tools
