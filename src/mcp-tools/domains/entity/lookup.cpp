/*
 * Turns the text an agent typed into one record id, and holds the small helpers the entity actions
 * share. resolve_entity_id takes a UUID directly; otherwise it asks the service for matching
 * records, finds the list in the reply, ranks the records by title and lets
 * choose_entity_candidate accept one or refuse. Ranking compares normalised text on both sides,
 * while messages show the titles and the lookup as written. The functions keep no state between
 * calls; the session is read through a snapshot.
 */
#include "mcp-tools/domains/entity/lookup.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "mcp-session/manager.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// Scores of a title against the lookup, highest first.
constexpr std::int64_t kEntityLookupExact = 9000;
// This tier leads the next by 700, more than the margin, so a single title holding the whole
// lookup beats titles that merely sit inside it.
constexpr std::int64_t kEntityLookupContainsAll = 7200;
constexpr std::int64_t kEntityLookupInsideLookup = 6500;
// For a three-word lookup, a title with two of the words scores 2500 + 2 * 140 = 2780, and one
// with all three in another order scores 2500 + 3 * 140 + 600 = 3520. One more word adds 140,
// which is under the margin, so a lead takes two more words or the complete set.
constexpr std::int64_t kEntityLookupWordBase = 2500;
constexpr std::int64_t kEntityLookupPerWord = 140;
constexpr std::int64_t kEntityLookupEveryWord = 600;
// A short title inside a long lookup says little ("fix" in "fix login").
constexpr std::size_t kEntityLookupShortTitle = 7;
// A winner must lead the runner-up by more than this to be taken.
constexpr std::int64_t kEntityLookupMargin = 200;
// Limits the ambiguity message alone; ranking and choosing look at the full set of candidates.
constexpr std::size_t kEntityLookupListedCandidates = 5;

constexpr std::string_view kEntityTitleMembers[] = {"title", "objective", "version", "name",
                                                    "summary"};

types::ClientError entity_lookup_refusal(std::string text) {
  return types::ClientError(types::ClientError::Validation{std::move(text)});
}

std::optional<types::Uuid> entity_lookup_uuid(std::string_view text) {
  auto parsed = types::Uuid::parse(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// The views point into the normalised text, which must outlive them. Splitting at single spaces
// yields no empty word, because normalize_lookup_text writes no leading, trailing or doubled
// space.
std::vector<std::string_view> entity_lookup_words(std::string_view normalized) {
  std::vector<std::string_view> words;
  while (!normalized.empty()) {
    const std::size_t space = normalized.find(' ');
    words.push_back(normalized.substr(0, space));
    if (space == std::string_view::npos) break;
    normalized.remove_prefix(space + 1);
  }
  return words;
}

// None when the title does not match at all.
std::optional<std::int64_t> entity_lookup_score(std::string_view title, std::string_view lookup,
                                                std::span<const std::string_view> words) {
  // The tests run from strongest to weakest and the first hit decides. Word counting matters for
  // lookups of two or more words, since a single word found in the title has already matched as
  // the whole lookup.
  if (title == lookup) return kEntityLookupExact;
  // Matching is by substring, not by whole word: the lookup "log" is found in the title "login
  // page".
  if (title.find(lookup) != std::string_view::npos) return kEntityLookupContainsAll;
  // The size is that of the normalised title in bytes. "login page" (10) inside "the login page
  // issue" scores 6500, while "fix" (3) is passed on to the word count.
  if (title.size() > kEntityLookupShortTitle && lookup.find(title) != std::string_view::npos) {
    return kEntityLookupInsideLookup;
  }
  const auto found = std::count_if(words.begin(), words.end(), [&](std::string_view word) {
    return title.find(word) != std::string_view::npos;
  });
  if (found == 0) return std::nullopt;
  const auto k = static_cast<std::int64_t>(found);
  return kEntityLookupWordBase + kEntityLookupPerWord * k +
         (found == static_cast<std::ptrdiff_t>(words.size()) ? kEntityLookupEveryWord : 0);
}

std::string entity_lookup_note(std::string_view kind, std::string_view lookup,
                               const EntityCandidate& top) {
  return "Resolved \"" + std::string(lookup) + "\" to " + std::string(kind) + " **" + top.title +
         "** (id: " + top.id.to_string() + ").";
}

types::ClientError entity_lookup_not_found(std::string_view kind, std::string_view lookup) {
  const std::string text(lookup);
  return entity_lookup_refusal("No " + entity_kind_plural(kind) + " found matching \"" + text +
                               "\". Use entity(kind=\"" + std::string(kind) +
                               "\", action=\"list\", query={\"query\": \"" + text +
                               "\"}) to inspect candidates.");
}

}  // namespace

EntityScope fill_entity_scope_from_session(const std::shared_ptr<session::SessionManager>& sessions,
                                           EntityScope given) {
  if ((given.workspace_id && given.project_id) || !sessions) return given;
  // One snapshot serves both ids, so they come from the same moment of the session.
  const session::SessionSnapshot snapshot = sessions->snapshot_state();
  // Each id is filled on its own, and the flags are fixed before the assignments because the log
  // line below reports what was filled.
  const bool fill_workspace = !given.workspace_id && snapshot.workspace_id;
  const bool fill_project = !given.project_id && snapshot.project_id;
  if (fill_workspace) given.workspace_id = snapshot.workspace_id->to_string();
  if (fill_project) given.project_id = snapshot.project_id->to_string();
  if (fill_workspace || fill_project) {
    spdlog::debug(
        "entity: applied session active scope to fill missing ids applied_session_ws={} "
        "applied_session_proj={} ws={} proj={}",
        fill_workspace, fill_project, types::optional_form(given.workspace_id),
        types::optional_form(given.project_id));
  }
  return given;
}

std::vector<EntityCandidate> rank_entity_candidates(const nlohmann::json& items,
                                                    std::string_view normalized_lookup) {
  std::vector<EntityCandidate> ranked;
  // An empty lookup would be found inside every title, so it must yield no candidates. This also
  // covers a lookup made up of punctuation.
  if (normalized_lookup.empty() || !items.is_array()) return ranked;
  const std::vector<std::string_view> words = entity_lookup_words(normalized_lookup);
  for (const nlohmann::json& item : items) {
    const std::string* id_text = types::json_string_member(item, "id");
    if (id_text == nullptr) continue;
    const auto id = entity_lookup_uuid(*id_text);
    // A resolution has to carry a UUID, so a record without one cannot be chosen and is skipped
    // instead of failing the whole ranking.
    if (!id) continue;
    std::string title = entity_title(item);
    const auto score = entity_lookup_score(normalize_lookup_text(title), normalized_lookup, words);
    if (!score) continue;
    ranked.push_back({std::move(title), *id, *score, *score == kEntityLookupExact});
  }
  // Equal scores are ordered by title, and equal titles keep the reply order because the sort is
  // stable. choose_entity_candidate depends on this order, as it compares just the first two
  // entries.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const EntityCandidate& a, const EntityCandidate& b) {
                     if (a.score != b.score) return a.score > b.score;
                     return a.title < b.title;
                   });
  return ranked;
}

Result<EntityResolution, types::ClientError> choose_entity_candidate(
    std::string_view kind, std::string_view lookup, std::span<const EntityCandidate> ranked) {
  if (ranked.empty()) return qx::err(entity_lookup_not_found(kind, lookup));
  const EntityCandidate& top = ranked.front();
  // An exact title is taken with no margin test and without a note, even though it was found by
  // text.
  if (top.exact) return EntityResolution{top.id, std::nullopt};
  // The size test comes first because ranked[1] exists only with two or more candidates. Scores of
  // 7200 and 6500 resolve to the first; 7200 twice, or a lead of exactly 200, is ambiguous.
  if (ranked.size() == 1 || top.score - ranked[1].score > kEntityLookupMargin) {
    return EntityResolution{top.id, entity_lookup_note(kind, lookup, top)};
  }
  return qx::err(entity_lookup_refusal(ambiguous_entity_message(kind, lookup, ranked)));
}

Result<EntityResolution, types::ClientError> resolve_entity_id(const client::McpClient& client,
                                                               std::string_view kind,
                                                               std::string_view lookup,
                                                               const EntityScope& scope) {
  const std::string_view trimmed = types::trim_white_space(lookup);
  if (auto id = entity_lookup_uuid(trimmed)) return EntityResolution{*id, std::nullopt};
  client::EntityQueryPairs pairs;
  // A scope id that is still missing is left out of the request rather than sent empty.
  if (scope.workspace_id) pairs.emplace_back("workspace_id", *scope.workspace_id);
  if (scope.project_id) pairs.emplace_back("project_id", *scope.project_id);
  pairs.emplace_back("limit", "100");
  pairs.emplace_back("query", std::string(trimmed));
  auto reply = client::list_entities(client, kind, std::move(pairs));
  // A failed request keeps its own error, so it is not mistaken for a lookup that matched nothing.
  if (!reply) return qx::err(std::move(reply).error());
  // The pointer refers into the reply, which must stay alive until the ranking is done. A reply
  // without a list ranks as empty and ends in the not-found refusal.
  const nlohmann::json* items = entity_items(reply->get());
  const std::vector<EntityCandidate> ranked =
      items ? rank_entity_candidates(*items, normalize_lookup_text(trimmed))
            : std::vector<EntityCandidate>();
  return choose_entity_candidate(kind, lookup, ranked);
}

std::string ambiguous_entity_message(std::string_view kind, std::string_view lookup,
                                     std::span<const EntityCandidate> ranked) {
  std::string text = "Multiple " + entity_kind_plural(kind) + " match \"" + std::string(lookup) +
                     "\". Please retry with an explicit ID:\n\n";
  const std::size_t shown = std::min(ranked.size(), kEntityLookupListedCandidates);
  for (std::size_t i = 0; i < shown; ++i) {
    text += std::to_string(i + 1) + ". **" + ranked[i].title + "** (id: " +
            ranked[i].id.to_string() + ")\n";
  }
  return text;
}

// The result points into the given reply and is valid only as long as that is. An empty array is
// still returned as a list; null means no list was found.
const nlohmann::json* entity_items(const nlohmann::json& reply) {
  if (reply.is_array()) return &reply;
  const nlohmann::json* items = types::json_member(reply, "items");
  if (items && items->is_array()) return items;
  const nlohmann::json* data = types::json_member(reply, "data");
  if (data && data->is_object()) {
    const nlohmann::json* inner = types::json_member(*data, "items");
    if (inner && inner->is_array()) return inner;
  }
  return nullptr;
}

std::string entity_title(const nlohmann::json& record) {
  // A blank or non-text member falls through to the next one: {"title": " ", "name": "Beta"} gives
  // "Beta".
  for (std::string_view member : kEntityTitleMembers) {
    const std::string* text = types::json_string_member(record, member);
    if (text == nullptr) continue;
    const std::string_view trimmed = types::trim_white_space(*text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "(no title)";
}

// The two kinds spelled out would otherwise show their underscore in messages; the rest just take
// an "s", as in "tickets".
std::string entity_kind_plural(std::string_view kind) {
  if (kind == "key_result") return "key results";
  if (kind == "backlog_view") return "backlog views";
  return std::string(kind) + "s";
}

// "  Fix: Login-page! " becomes "fix login page", and "Café 2" becomes "caf 2".
std::string normalize_lookup_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  // Bytes of multi-byte characters are never ASCII letters or digits, so
  // each of them separates words like punctuation does.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    const bool digit = byte >= '0' && byte <= '9';
    if (!letter && !digit) {
      // The space is only noted here and written before the next kept character. Runs of
      // separators therefore collapse to one space, and leading or trailing ones leave nothing.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    // Setting bit 0x20 lower-cases an ASCII letter: 'A' (0x41) becomes 'a' (0x61), and 'a' is
    // unchanged.
    out.push_back(letter ? static_cast<char>(byte | 0x20) : c);
  }
  return out;
}

std::optional<WarmCacheKind> entity_hot_cache_kind(std::string_view kind) {
  if (kind == "ticket") return WarmCacheKind::TicketsHot;
  if (kind == "handoff") return WarmCacheKind::HandoffsHot;
  if (kind == "incident") return WarmCacheKind::IncidentsHot;
  return std::nullopt;
}

std::string entity_query_pairs_json(const client::EntityQueryPairs& pairs) {
  nlohmann::json out = nlohmann::json::array();
  // Nested arrays keep the order of the pairs and any repeated key, which a JSON object would
  // lose.
  for (const auto& [key, value] : pairs) out.push_back(nlohmann::json::array({key, value}));
  // The replace handler substitutes invalid UTF-8; the default one would throw on it.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void ensure_is_personal_default(nlohmann::json& body, bool personal, bool team_context_disabled) {
  // A value already present stands, even a null or false one.
  if (!body.is_object() || body.contains("is_personal")) return;
  body["is_personal"] = personal || team_context_disabled;
}

}  // namespace qx::tools
