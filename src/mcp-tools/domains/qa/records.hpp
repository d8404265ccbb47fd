// The Q&A agent's replies as the tool reads them: the prior question and
// answer of a search hit, the knowledge-base item, and the pages and replies
// the calls hand through over them. Unknown members are skipped; every
// record also reads from its positional array form. Written back whole as
// structured content, an unset optional member as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/calls/qa.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

using client::QaAskResult;
using client::QaFeedbackResult;

struct QaQuestionShape {
  types::Uuid id;
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> session_id;
  std::optional<types::Uuid> asked_by_user_id;
  std::string question_text;
  std::vector<std::string> tags;  // empty when missing; null fails
  types::JsonValue metadata;      // null when missing
  types::Timestamp created_at;
};
const types::json::Record& describe(const QaQuestionShape*);

struct QaAnswerShape {
  types::Uuid id;
  types::Uuid question_id;
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
  std::string answer_text;
  std::string model_name;
  types::JsonValue source_refs;  // null when missing
  std::optional<float> confidence;
  bool cached = false;
  std::int16_t feedback_score = 0;
  types::Timestamp created_at;
};
const types::json::Record& describe(const QaAnswerShape*);

using QaSearchHit = client::QaSearchHit<QaQuestionShape, QaAnswerShape>;
using QaSearchResult = client::QaPage<QaSearchHit>;

// `kind` is kept as the service sent it, whatever the tool's own kinds.
struct QaKbItem {
  types::Uuid id;
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
  std::string title;
  std::string content;
  std::string kind;
  std::vector<std::string> tags;  // empty when missing; null fails
  types::JsonValue metadata;      // null when missing
  types::Uuid created_by;
  types::Timestamp created_at;
  types::Timestamp updated_at;
};
const types::json::Record& describe(const QaKbItem*);

using QaListKbResult = client::QaPage<QaKbItem>;

// The text on one line (runs of Unicode white space become one blank, none
// at the ends), cut to `max_chars` characters with "…" as the last one when
// longer. Reads no further into the text than the budget needs, so a long
// answer costs no more than a short one.
std::string compact_preview(std::string_view text, std::size_t max_chars);

// None for no value or a blank one; a UUID in any of its text forms once
// trimmed; else Validation "Invalid project_id" (the value is not repeated).
Result<std::optional<types::Uuid>, types::ClientError> parse_optional_project_id(
    const std::optional<std::string>& project_id);

}  // namespace qx::tools
