// What the `entity` actions share: the scope taken from the session, the
// readers of list replies and records, and the resolution of a free-text
// lookup (a title, part of one, or an id) to the one record it names.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/calls/entities.hpp"
#include "mcp-client/client.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

// Workspace and project as texts: ids the agent gave are never checked or
// replaced here.
struct EntityScope {
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
};

// Missing ids come from the caller's session when it has them; with both
// given the session is not read at all.
EntityScope fill_entity_scope_from_session(const std::shared_ptr<session::SessionManager>& sessions,
                                           EntityScope given);

struct EntityCandidate {
  std::string title;  // as the record shows it
  types::Uuid id;
  std::int64_t score = 0;
  bool exact = false;
};

struct EntityResolution {
  types::Uuid id;
  // Set when the id was found by the lookup text rather than given.
  std::optional<std::string> note;
};

// A UUID text (any of its four forms) is taken as it is, with no request;
// anything else is looked up among at most 100 records of the kind.
Result<EntityResolution, types::ClientError> resolve_entity_id(const client::McpClient& client,
                                                               std::string_view kind,
                                                               std::string_view lookup,
                                                               const EntityScope& scope);

// The records of the list reply, in reply order, that have a UUID id and
// whose title matches the normalised lookup, best first.
std::vector<EntityCandidate> rank_entity_candidates(const nlohmann::json& items,
                                                    std::string_view normalized_lookup);

// The one record the ranked candidates name, or the not-found or
// ambiguity refusal.
Result<EntityResolution, types::ClientError> choose_entity_candidate(
    std::string_view kind, std::string_view lookup, std::span<const EntityCandidate> ranked);

std::string ambiguous_entity_message(std::string_view kind, std::string_view lookup,
                                     std::span<const EntityCandidate> ranked);

// The list of a reply: an array, an object's "items" array, or the "items"
// array of its "data" object; none otherwise.
const nlohmann::json* entity_items(const nlohmann::json& reply);

// The first non-blank of "title", "objective", "version", "name",
// "summary", trimmed; "(no title)" when there is none.
std::string entity_title(const nlohmann::json& record);

std::string entity_kind_plural(std::string_view kind);

// ASCII letters lower-cased and digits kept; everything else separates
// words, which are joined by single spaces.
std::string normalize_lookup_text(std::string_view text);

// Only the exact kinds "ticket", "handoff" and "incident" are kept warm.
std::optional<WarmCacheKind> entity_hot_cache_kind(std::string_view kind);

// [["key","value"],...] compactly: the filter part of a list's cache key.
std::string entity_query_pairs_json(const client::EntityQueryPairs& pairs);

// An object without "is_personal" gets it, true when either flag is set.
void ensure_is_personal_default(nlohmann::json& body, bool personal, bool team_context_disabled);

}  // namespace qx::tools
