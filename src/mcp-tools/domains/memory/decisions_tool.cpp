/*
 * Lists decisions as a read-only tool: it decodes the JSON arguments, settles the scope, checks
 * the sort and status words, and renders a decisions envelope as numbered text with the envelope
 * alongside. A plain request may be answered from the warm cache; otherwise the envelope is
 * fetched, and for a cacheable request it is also handed back to that cache. Both sources end in
 * the same reply function, so their replies have the same layout. The published schema and the
 * decoder use separate field tables over one input type, and the two must be kept in step.
 */
#include "mcp-tools/domains/memory/decisions_tool.hpp"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "mcp-client/parity.hpp"
#include "mcp-tools/degraded_notes.hpp"
#include "mcp-tools/domains/display/memory_titles.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

namespace j = types::json;
using nlohmann::json;

constexpr std::string_view kDecisionsListMemoryBundleWord[] = {"memory"};
// This list and the status list below feed both the published schema and the check at run time, so
// a new word is offered and accepted together. The refusal texts in run_memory_decisions spell the
// words out and need their own edit.
constexpr std::string_view kDecisionsListSortWords[] = {"recency", "relevance"};
constexpr std::string_view kDecisionsListStatusWords[] = {"active", "superseded", "disputed",
                                                          "verified", "all"};

// Stands in when the caller gives no limit, both in the request and in the setup reply. Giving 50
// explicitly asks for the same number but bypasses the warm cache.
constexpr std::int64_t kDecisionsListDefaultLimit = 50;
constexpr std::uint64_t kDecisionsListPrimaryLatencyMs = 150;
// This and the next value shorten only the text lines; the envelope returned beside the text keeps
// the full strings.
constexpr std::size_t kDecisionsListBodyChars = 200;
constexpr std::size_t kDecisionsListRationaleChars = 160;

// Blank counts as not given; otherwise the trimmed, lower-cased word must be
// one of `words`, else the refusal quoting the trimmed text as typed.
Result<std::optional<std::string>, types::ClientError> dlist_checked_word(
    const std::optional<std::string>& given, std::span<const std::string_view> words,
    std::string_view before, std::string_view after) {
  // Success with an empty optional means "not given", which callers must keep apart from the error
  // returned for an unknown word.
  if (!given) return std::optional<std::string>();
  const std::string_view trimmed = types::trim_white_space(*given);
  if (trimmed.empty()) return std::optional<std::string>();
  // " Recency " passes as "recency", while "Newest" is refused as "Invalid sort 'Newest'. Use one
  // of: recency, relevance".
  std::string word = types::ascii_lowercase(trimmed);
  if (std::find(words.begin(), words.end(), word) == words.end()) {
    return qx::err(types::ClientError::Validation{std::string(before) + std::string(trimmed) +
                                                  std::string(after)});
  }
  return std::optional<std::string>(std::move(word));
}

// Returned as an ordinary result and not as an error, so the caller gets both the instructions and
// a machine-readable setup_required flag. The query, category and limit are echoed, which lets the
// same call be repeated once a workspace exists.
Result<types::ToolResult, types::ClientError> dlist_setup_required(
    const MemoryDecisionsInput& input, const ResolvedScope& scope, std::int64_t limit) {
  std::string text =
      "\u26a0\ufe0f [SETUP_REQUIRED] Decisions cannot be loaded because Quorvelantrix has no "
      "resolved workspace_id.\nRun `init(folder_path=\"/absolute/path/to/project\")` and reuse "
      "the returned `workspace_id`; if init reports a stale or inaccessible workspace, check "
      "workspace access or pass `workspace_id` explicitly.";
  if (scope.note) text += "\n" + *scope.note;
  json value = {
      {"setup_required", true},
      {"workspace_id", nullptr},
      {"project_id", scope.project_id ? json(scope.project_id->to_string()) : json(nullptr)},
      {"query", types::json_or_null(input.query)},
      {"category", types::json_or_null(input.category)},
      {"limit", limit},
      {"summary", "Decisions setup required"},
      {"scope_recovery_note", types::json_or_null(scope.note)},
  };
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

// Reads counts and offsets from an answer whose types are not guaranteed. 3 gives 3, while -1,
// 3.0, "3" and a missing member give nothing, so the caller can use its own default.
std::optional<std::uint64_t> dlist_non_negative_integer(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A whole number can be stored as signed even when it is positive, so the sign is checked before
  // the cast; a negative value cast directly would become a huge count.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// Each line break becomes one space, so the text keeps its length and a cut made beforehand still
// holds. It keeps a body from breaking the indented layout of the list.
std::string dlist_one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// Returns a copy, so the text does not depend on the item staying alive. The keys are passed on
// together, and the fallback is used only when none of them yields a text.
std::string dlist_field_or(const json& item, std::initializer_list<std::string_view> keys,
                           std::string_view fallback) {
  if (auto found = find_text_field_with_metadata_fallback(item, keys)) return std::string(*found);
  return std::string(fallback);
}

// The first of `keys` present in the item, whatever its value.
const json* dlist_first_present(const json& item, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    if (const json* value = types::json_member(item, key)) return value;
  }
  return nullptr;
}

// Appends one entry: a headline with fixed fields, then optional body, rationale and extra lines,
// then the creation time and a blank line. The headline and the creation line are always written,
// with "unknown" or "none" for gaps, so entries can be told apart even when an item is nearly
// empty.
void dlist_render_item(std::string& out, std::size_t position, const json& item) {
  out += std::to_string(position) + ". [DECISION] " + derive_display_title(item) +
         " \u2014 status=" + dlist_field_or(item, {"status"}, "unknown") +
         " freshness=" + dlist_field_or(item, {"freshness"}, "unknown") +
         " category=" + dlist_field_or(item, {"category"}, "none") +
         " id=" + dlist_field_or(item, {"id", "node_id", "decision_id"}, "unknown") + "\n";
  if (item.is_object()) {
    const json* body = dlist_first_present(item, {"content", "details", "description"});
    // get_ref below throws on anything but a string, so a body of another type gets no line.
    if (body != nullptr && body->is_string()) {
      out += "   " +
             dlist_one_line(types::take_first_chars(body->get_ref<const std::string&>(),
                                                    kDecisionsListBodyChars)) +
             "\n";
    }
  }
  if (const json* structured = types::json_member(item, "structured");
      structured != nullptr && structured->is_object()) {
    const auto* rationale = types::json_string_member(*structured, "rationale");
    // Blank rationales are skipped so that no label stands without a text. The cut is applied to
    // the untrimmed string, so leading spaces count towards it.
    if (rationale != nullptr && !types::trim_white_space(*rationale).empty()) {
      out += "   rationale: " +
             dlist_one_line(types::take_first_chars(*rationale, kDecisionsListRationaleChars)) +
             "\n";
    }
  }
  std::vector<std::string> extras;
  // Each key is looked up alone because its name is printed with the value, as in "source=import".
  // Keys that yield no text add nothing.
  for (const std::string_view key : {"superseded_by", "supersedes", "source"}) {
    if (auto found = find_text_field_with_metadata_fallback(item, {key})) {
      extras.push_back(std::string(key) + "=" + std::string(*found));
    }
  }
  if (const json* score = types::json_member(item, "rank_score");
      score != nullptr && score->is_number()) {
    char buffer[64];
    // Two decimals, so 0.876 reads "0.88". The buffer size passed along keeps even a very large
    // score from writing past the end.
    std::snprintf(buffer, sizeof buffer, "%.2f", score->get<double>());
    extras.push_back(std::string("rank_score=") + buffer);
  }
  if (!extras.empty()) {
    // Two spaces here plus the one before each extra give the three-space indent of the other
    // detail lines.
    out += "  ";
    for (const auto& extra : extras) out += " " + extra;
    out += "\n";
  }
  // The first three keys are tried in order, and date is read only when none of them is present. A
  // value that is not a string is shown as "unknown".
  const json* created = dlist_first_present(item, {"created_at", "createdAt", "timestamp"});
  if (created == nullptr) created = types::json_member(item, "date");
  out += "   Created: " +
         (created != nullptr && created->is_string() ? created->get<std::string>()
                                                     : std::string("unknown")) +
         "\n\n";
}

// Builds the text first and hands over the envelope last. Sort and status are the checked words
// the caller asked for, unset when not given, and serve only as labels here; no filtering or
// sorting happens at this point.
types::ToolResult dlist_decisions_reply(json envelope, const std::optional<std::string>& sort,
                                        const std::optional<std::string>& status,
                                        const std::optional<std::string>& note) {
  // Gives the items reference below something lasting to refer to when the envelope has no items
  // array. It is never changed, so calls can share it.
  static const json kNoItems = json::array();
  const json* items_member = types::json_member(envelope, "items");
  const json& items =
      items_member != nullptr && items_member->is_array() ? *items_member : kNoItems;
  const std::string status_label = status.value_or("active");
  std::string text;
  if (items.empty()) {
    text = "No decisions recorded yet (status=" + status_label + ").\n";
  } else {
    // Without a usable total the page size stands in, so three items read "3 of 3".
    const auto total = dlist_non_negative_integer(types::json_member(envelope, "total"));
    const auto* sort_member = types::json_string_member(envelope, "sort");
    // The order the envelope reports wins over the one requested, and "relevance" is the label
    // when neither is known.
    const std::string sort_label =
        sort_member ? *sort_member : sort.value_or(std::string("relevance"));
    text = "[DECISIONS] " + std::to_string(items.size()) + " of " +
           std::to_string(total.value_or(items.size())) + " decision(s) (sort=" + sort_label +
           ", status=" + status_label + "):\n\n";
    // Positions count from 1 within this page, so a page fetched with offset=50 also starts at 1.
    for (std::size_t i = 0; i < items.size(); ++i) dlist_render_item(text, i + 1, items[i]);
    // A missing or negative next_offset adds no line. With 50 the text reads "Next offset: 50
    // (pass offset=50 to continue)."
    if (const auto next = dlist_non_negative_integer(types::json_member(envelope, "next_offset"))) {
      const std::string n = std::to_string(*next);
      text += "Next offset: " + n + " (pass offset=" + n + " to continue).\n";
    }
  }
  // The last read of the envelope, whose items are only referred to above. It has to come before
  // the move in the return statement.
  text += render_degraded_notes(envelope);
  if (note) text = *note + "\n" + text;
  return tool_result_from_text_and_json(std::move(text), std::move(envelope));
}

// The published schema lists the fields in an order of its own (limit
// last, source hidden); decoding keeps the declaration order above.

const j::Record& decisions_schema_record() {
  // Carries the descriptions and word lists for the schema. A field added to the input type has to
  // be entered here and in describe below: this table alone would publish a field the decoder does
  // not know. source stays out of the schema but is still decoded when sent.
  static constexpr j::Field fields[] = {
      j::field<&MemoryDecisionsInput::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&MemoryDecisionsInput::project_id>("project_id")
          .facts({.description = "Project ID", .format = "uuid"}),
      j::field<&MemoryDecisionsInput::query>("query").facts(
          {.description = "Optional search query to filter decisions"}),
      j::field<&MemoryDecisionsInput::category>("category")
          .facts({.description = "Optional category filter"}),
      j::field<&MemoryDecisionsInput::sort>("sort").facts(
          {.description = "recency or relevance", .words = kDecisionsListSortWords}),
      j::field<&MemoryDecisionsInput::status>("status").facts(
          {.description = "active (default), superseded, disputed, verified, or all",
           .words = kDecisionsListStatusWords}),
      j::field<&MemoryDecisionsInput::since>("since").facts(
          {.description = "ISO-8601 lower bound on decision time"}),
      j::field<&MemoryDecisionsInput::offset>("offset").facts({.description = "Pagination offset"}),
      j::field<&MemoryDecisionsInput::limit>("limit").facts({.description = "Maximum results"}),
      j::field<&MemoryDecisionsInput::source>("source").facts({.unpublished = true}),
  };
  static constexpr j::Record record{"MemoryDecisionsInput", fields};
  return record;
}

}  // namespace

// The table that from_value uses to decode arguments. It holds names only, since descriptions and
// word lists belong to the schema; the words themselves are checked later, in
// run_memory_decisions.
const j::Record& describe(const MemoryDecisionsInput*) {
  static constexpr j::Field fields[] = {
      j::field<&MemoryDecisionsInput::workspace_id>("workspace_id"),
      j::field<&MemoryDecisionsInput::project_id>("project_id"),
      j::field<&MemoryDecisionsInput::query>("query"),
      j::field<&MemoryDecisionsInput::category>("category"),
      j::field<&MemoryDecisionsInput::limit>("limit"),
      j::field<&MemoryDecisionsInput::sort>("sort"),
      j::field<&MemoryDecisionsInput::status>("status"),
      j::field<&MemoryDecisionsInput::since>("since"),
      j::field<&MemoryDecisionsInput::offset>("offset"),
      j::field<&MemoryDecisionsInput::source>("source"),
  };
  static constexpr j::Record record{"MemoryDecisionsInput", fields};
  return record;
}

// The input entry points at the schema table and not at describe, which is why the published field
// order can change without touching how arguments are decoded.
const ToolDeclaration MEMORY_DECISIONS_TOOL{
    .name = "memory_decisions",
    .title = "List Decisions",
    .description = "List recorded architectural and design decisions.",
    .category = ToolCategory::Memory,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Light,
                           .consolidated = true,
                           .bundles = kDecisionsListMemoryBundleWord}},
    .input = &decisions_schema_record,
    .schema_description = "List decisions (typed decisions.v1 envelope)",
};

// Settles the scope, checks the words, tries the warm cache if the request is plain enough, and
// otherwise fetches. Each failing step returns at once, so neither a refused nor a failed request
// reaches the cache write.
Result<types::ToolResult, types::ClientError> run_memory_decisions(
    const MemoryDecisionsInput& input, const DecisionsToolHandles& handles, ToolContext&) {
  auto resolved = resolve_tool_scope(ScopeServices{handles.client, handles.sessions},
                                     input.workspace_id, input.project_id);
  if (!resolved) return qx::err(std::move(resolved).error());
  const ResolvedScope scope = std::move(resolved).value();
  const std::int64_t limit = input.limit.value_or(kDecisionsListDefaultLimit);
  // Comes before the word checks, so without a workspace an invalid sort is answered with the
  // setup reply. The dereferences of workspace_id below rely on this return.
  if (!scope.workspace_id) return dlist_setup_required(input, scope, limit);

  auto sort = dlist_checked_word(input.sort, kDecisionsListSortWords, "Invalid sort '",
                                 "'. Use one of: recency, relevance");
  if (!sort) return qx::err(std::move(sort).error());
  auto status = dlist_checked_word(input.status, kDecisionsListStatusWords, "Invalid status '",
                                   "'. Use one of: active, superseded, disputed, verified, all");
  if (!status) return qx::err(std::move(status).error());
  // Zero and negative offsets mean the start of the list and are dropped, so a call with offset=0
  // is still cacheable.
  const std::optional<std::int64_t> offset =
      input.offset && *input.offset > 0 ? input.offset : std::nullopt;

  // A limit, like every filter but the query, is not part of the key.
  const bool cacheable = !input.category && !input.since && !input.source && !offset && !*sort &&
                         !*status && !input.limit;
  const auto user_scope = user_scope_key_or_default();
  // A query alone keeps the request cacheable, while adding a status, even "active", does not. The
  // cache is also passed over when no product handle or no user scope is at hand.
  const bool warm = cacheable && handles.product != nullptr && user_scope.has_value();
  WarmCacheRequest warm_request;
  if (warm) {
    // Built once and used for both the lookup and the write-back, so an envelope is stored under
    // the same key it was looked for.
    warm_request =
        WarmCacheRequest{.cache_key = decisions_warm_cache_key(*scope.workspace_id, user_scope,
                                                               scope.project_id, input.query),
                         .user_scope = user_scope,
                         .workspace_id = *scope.workspace_id,
                         .project_id = scope.project_id};
    if (auto hit = regional_lookup(handles.product, WarmCacheKind::DecisionsHot, warm_request,
                                   kDecisionsListPrimaryLatencyMs)) {
      // The cached payload goes through the normalizer first, because the reply function reads
      // envelope members such as items and total.
      json envelope = client::normalize_decisions_payload(hit->value.take(), std::nullopt);
      return dlist_decisions_reply(std::move(envelope), *sort, *status, scope.note);
    }
  }

  // The limit is always sent, with the default filled in. Sort and status stay unset when the
  // caller gave none, so the choice is left to the service.
  client::DecisionListQuery query{.workspace_id = scope.workspace_id,
                                  .project_id = scope.project_id,
                                  .query = input.query,
                                  .category = input.category,
                                  .sort = *sort,
                                  .status = *status,
                                  .since = input.since,
                                  .source = input.source,
                                  .offset = offset,
                                  .limit = limit};
  auto fetched = client::fetch_decisions_with_parity(handles.client, query);
  if (!fetched) return qx::err(std::move(fetched).error());
  json envelope = fetched->take();
  if (warm) {
    // Reached only after a miss and a successful fetch. The request is moved because this is its
    // last use, while the envelope is passed without a move because the reply below still needs
    // it.
    spawn_warm_cache_write_back(handles.product, WarmCacheKind::DecisionsHot,
                                std::move(warm_request), envelope);
  }
  return dlist_decisions_reply(std::move(envelope), *sort, *status, scope.note);
}

// Binds the tool to raw JSON and decodes inside the handler. The handles are moved into the
// closure, so the tool keeps its own for as long as it lives.
ToolHandle make_memory_decisions_tool(DecisionsToolHandles handles) {
  return bind_tool<types::JsonValue>(
      MEMORY_DECISIONS_TOOL,
      [handles = std::move(handles)](const types::JsonValue& arguments,
                                     ToolContext& context) -> ToolOutcome {
        // Decoding goes through the describe overload for the input type. A failure becomes a
        // Validation error with the decoder's own message, and run_memory_decisions is not called.
        auto input = j::from_value<MemoryDecisionsInput>(nlohmann::json(arguments.get()));
        if (!input) {
          return qx::err(types::ClientError::Validation{input.error().to_string()});
        }
        return run_memory_decisions(*input, handles, context);
      });
}

}  // namespace qx::tools
