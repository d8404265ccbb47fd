// Turning an agent's lookup text into one item id: an id is taken as it is;
// other text is ranked against the listed items' titles and either settles
// on one item (with a note unless the match is exact) or is refused with a
// message the agent can act on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

struct LookupCandidate {
  std::string title;
  types::Uuid id;
  std::int64_t score = 0;
  // The text matched the id, or the normalised title exactly.
  bool exact = false;

  friend bool operator==(const LookupCandidate&, const LookupCandidate&) = default;
};

struct ResolvedReference {
  types::Uuid id;
  std::optional<std::string> note;  // "Resolved \"{}\" to {} (id: {})."

  friend bool operator==(const ResolvedReference&, const ResolvedReference&) = default;
};

// Where each item kind keeps its title, in the order they are tried.
inline constexpr std::array<std::string_view, 3> NODE_TITLE_MEMBERS{"title", "summary", "name"};
inline constexpr std::array<std::string_view, 4> EVENT_TITLE_MEMBERS{"title", "summary",
                                                                     "event_type", "content"};
inline constexpr std::array<std::string_view, 3> TASK_TITLE_MEMBERS{"title", "description",
                                                                    "content"};
inline constexpr std::array<std::string_view, 3> TODO_TITLE_MEMBERS{"title", "content",
                                                                    "description"};
inline constexpr std::array<std::string_view, 3> DIAGRAM_TITLE_MEMBERS{"title", "content",
                                                                       "description"};

inline constexpr std::int64_t LOOKUP_AMBIGUITY_MARGIN = 200;
inline constexpr std::size_t LOOKUP_RESOLVE_LIMIT = 8;
inline constexpr std::size_t LOOKUP_EXACT_LIMIT = 100;
inline constexpr std::size_t LOOKUP_LISTED_CANDIDATES = 5;

// Scores every object of the JSON array `items` whose `id` is a UUID
// against the trimmed text (id 10000 exact, equal title 9000 exact, title
// contains text 7200, text contains a title of 8+ bytes 6600, else 2500 +
// 150 per word found + 600 when all are); best first, ties by title bytes,
// at most `limit`. Blank text or a non-array: nothing.
std::vector<LookupCandidate> rank_lookup_candidates(const nlohmann::json& items,
                                                    std::string_view text,
                                                    std::span<const std::string_view> members,
                                                    std::size_t limit);

// The two best are too close to choose between: the best is not exact and
// the second scores above 0 and within 200 points of it.
bool lookup_is_ambiguous(std::span<const LookupCandidate> candidates);

// None: "No {label} found matching ..."; ambiguous: "Multiple {label}
// match ..." listing the first five; else the best, with a note unless it
// is exact. `text` is quoted as the agent gave it.
Result<ResolvedReference, types::ClientError> resolve_lookup_candidates(
    std::string_view label, std::string_view text, std::span<const LookupCandidate> candidates);

// A text that parses as a UUID once trimmed is the id, whatever the listing
// holds; otherwise the listing's list is ranked (eight kept) and resolved.
Result<ResolvedReference, types::ClientError> resolve_item_reference(
    std::string_view label, std::string_view text, const nlohmann::json& listing,
    std::span<const std::string_view> members);

// The exact candidates among the first 100 ranked items of the listing.
std::vector<LookupCandidate> exact_lookup_matches(const nlohmann::json& listing,
                                                  std::string_view text,
                                                  std::span<const std::string_view> members);

// The "[CANDIDATES] Multiple nodes match ..." reply of a supersede whose
// node text is ambiguous; at most five candidates, not an error.
types::ToolResult render_supersede_candidates(std::string_view text,
                                              std::span<const LookupCandidate> candidates);
types::ToolResult render_supersede_candidates(std::string_view text,
                                              std::span<const LookupCandidate> candidates,
                                              bool structured);

}  // namespace qx::tools
