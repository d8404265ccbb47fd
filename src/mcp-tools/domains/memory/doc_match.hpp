// Which documents a few words of the agent mean: every title and query
// comparison of the memory actions goes through normalize_match_text, and
// score_doc_matches ranks a document listing against a query on an integer
// scale where the exact rules score in the low thousands.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qx::tools {

// ASCII letters lower-cased, ASCII digits kept, every other character
// (non-ASCII letters too) a separator; words joined by single spaces.
std::string normalize_match_text(std::string_view text);

// The words of a normalised query that count as terms, in order and with
// repetitions: two characters or more and no stop word.
std::vector<std::string> doc_query_terms(std::string_view normalized_query);

// Writes "match_score", "match_source" and "exact_match" into every object
// and returns the matching documents best first (ties in input order), at
// most `limit` of them. Documents that do not match at all are dropped.
std::vector<nlohmann::json> score_doc_matches(std::vector<nlohmann::json> docs,
                                              std::string_view query, std::size_t limit);

// The one document of a scored list that the query names: the first with an
// exact flag, the query as its id or its title as the normalised query;
// else the first when it scores 700 or more and the runner-up is below 500.
// Null when there is no such document.
const nlohmann::json* pick_confident_doc(const std::vector<nlohmann::json>& candidates,
                                         std::string_view query);

}  // namespace qx::tools
