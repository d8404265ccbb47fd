// One item of prior material that a retroactive capture cites, taken from
// the loosely shaped records of the transcript, recall and transcript
// search replies: every field comes from an ordered list of candidate keys,
// with a fallback into the record's `metadata`.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qx::tools {

struct SourceEvidenceItem {
  bool has_score = false;
  double score = 0;   // 0 without a score
  std::string kind;   // the caller's label, verbatim
  std::string title;  // never empty; at most 120 characters plus "..."
  std::optional<std::string> id;
  std::optional<std::string> preview;    // at most 360 characters plus "..."
  std::optional<std::string> timestamp;  // as the service wrote it

  friend bool operator==(const SourceEvidenceItem&, const SourceEvidenceItem&) = default;
};

// The first key holding a string decides: its trimmed text when not blank;
// otherwise the same walk inside `metadata` (blank there: none). Keys with
// other value types are passed over.
std::optional<std::string_view> first_text_field(const nlohmann::json& value,
                                                 std::initializer_list<std::string_view> keys);

// The White_Space-separated words joined by single blanks.
std::string fold_whitespace(std::string_view text);

// The first `limit` characters and "..." when the text is longer.
std::string cut_with_ellipsis(std::string_view text, std::size_t limit);

// Never fails: a value that is no object gives "Untitled source" alone.
SourceEvidenceItem build_source_evidence_item(std::string_view kind, const nlohmann::json& item);

}  // namespace qx::tools
