/*
 * Builds the readable answers of the search and knowledge-base actions by appending piece after
 * piece to one string. The small helpers write a scope, a page header, a search hit or an item's
 * head, and the public functions join them with line breaks. Helpers add no line break at their
 * start or end, so spacing between blocks is decided by the caller alone. Nothing is kept between
 * calls.
 */
#include "mcp-tools/domains/qa/text.hpp"

#include <cmath>
#include <limits>

namespace qx::tools {
namespace {

// These budgets count characters and include the ellipsis of a shortened text.
constexpr std::size_t kQaTextTitleChars = 100;
constexpr std::size_t kQaTextQuestionChars = 200;
constexpr std::size_t kQaTextAnswerChars = 160;
constexpr std::string_view kQaTextDash = "\u2014";

void qa_text_scope(std::string& out, const types::Uuid& workspace_id,
                   const std::optional<types::Uuid>& project_id) {
  out += "workspace=";
  out += workspace_id.to_string();
  if (project_id) {
    out += " project=";
    out += project_id->to_string();
  }
}

// The noun brings its own leading blank, as in " KB items". A total of 41 with 20 per page on page
// 1 gives "✓ 41 KB items · page 1 of 3 · per_page 20".
void qa_text_page_header(std::string& out, std::string_view what, std::int64_t total,
                         std::int32_t page, std::int32_t per_page) {
  out += "\u2713 ";
  out += std::to_string(total);
  out += what;
  out += " \u00b7 page ";
  out += std::to_string(page);
  out += " of ";
  out += std::to_string(qa_page_count(total, per_page));
  out += " \u00b7 per_page ";
  out += std::to_string(per_page);
}

// Writes two lines for a hit without answers and three for one with answers; continuation lines
// are indented by three blanks.
void qa_text_search_hit(std::string& out, const QaSearchHit& hit) {
  const QaQuestionShape& q = hit.question;
  out += "Q (";
  out += compact_preview(q.question_text, kQaTextQuestionChars);
  out += "): ";
  qa_text_scope(out, q.workspace_id, q.project_id);
  out += "\n   asked_by=";
  if (q.asked_by_user_id) {
    out += q.asked_by_user_id->to_string();
  } else {
    out += kQaTextDash;
  }
  out += " \u00b7 session=";
  if (q.session_id) {
    // The session is free text and is written uncut, unlike the question and the answer.
    out += *q.session_id;
  } else {
    out += kQaTextDash;
  }
  out += " \u00b7 ";
  out += std::to_string(hit.answers.size());
  out += " answer(s) \u00b7 created=";
  out += q.created_at.to_rfc3339(types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
  // Has to stay ahead of the call to front, which is undefined on an empty list.
  if (hit.answers.empty()) return;
  // The first answer is labelled the latest without comparing times, so the label relies on the
  // order in which the service lists them.
  const QaAnswerShape& latest = hit.answers.front();
  out += "\n   latest: feedback=";
  out += std::to_string(latest.feedback_score);
  out += " \u00b7 cached=";
  out += latest.cached ? "true" : "false";
  out += " \u00b7 ";
  out += compact_preview(latest.answer_text, kQaTextAnswerChars);
}

void qa_text_kb_head(std::string& out, const QaKbItem& item) {
  out += item.kind;
  out += " \u00b7 ";
  out += compact_preview(item.title, kQaTextTitleChars);
  out += " \u00b7 ";
  out += item.id.to_string();
  out += " \u00b7 scope=";
  qa_text_scope(out, item.workspace_id, item.project_id);
}

}  // namespace

std::int64_t qa_page_count(std::int64_t total, std::int32_t per_page) {
  // Divides as floating point so that a partial page rounds up: 41 / 20 is 2.05 and gives 3. A
  // page size of 0 counts as 1, giving 41 pages, and a total of 0 gives 0 pages.
  const double pages =
      std::ceil(static_cast<double>(total) / static_cast<double>(per_page < 1 ? 1 : per_page));
  // 2^63 is the first double past the largest 64-bit value.
  constexpr double kQaTextPageLimit = 9223372036854775808.0;
  if (std::isnan(pages)) return 0;
  // Converting a double outside the 64-bit range is undefined, so the bounds are tested first. The
  // largest total with a page size of 1 rounds up to exactly 2^63, which is why the test includes
  // equality.
  if (pages >= kQaTextPageLimit) return std::numeric_limits<std::int64_t>::max();
  // Strictly less, because -2^63 itself is representable and converts exactly.
  if (pages < -kQaTextPageLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(pages);
}

std::string render_qa_search_text(const QaSearchResult& result) {
  std::string out;
  qa_text_page_header(out, " prior Q&A", result.total, result.page, result.per_page);
  // Decided by the items, not the total: a page past the end can show a total of 40 in its header
  // and still have no hits.
  if (result.items.empty()) {
    out += "\n\nNo prior Q&A in scope.";
    return out;
  }
  // Together with the break before the first hit this leaves one empty line under the header;
  // later hits follow each other directly.
  out += "\n";
  for (const QaSearchHit& hit : result.items) {
    out += "\n";
    qa_text_search_hit(out, hit);
  }
  return out;
}

std::string kb_scope_label(const types::Uuid& workspace_id,
                           const std::optional<types::Uuid>& project_id) {
  std::string out;
  qa_text_scope(out, workspace_id, project_id);
  return out;
}

std::string render_kb_item_text(const QaKbItem& item) {
  std::string out = "\u2713 ";
  qa_text_kb_head(out, item);
  out += "\n\n";
  out += item.content;
  // Without tags the text ends with the content, with no heading left dangling.
  if (!item.tags.empty()) {
    out += "\n\nTags: ";
    for (std::size_t i = 0; i < item.tags.size(); ++i) {
      // The separator goes before every tag but the first, so none trails at the end.
      if (i != 0) out += ", ";
      out += item.tags[i];
    }
  }
  return out;
}

std::string render_kb_list_text(const QaListKbResult& result) {
  std::string out;
  qa_text_page_header(out, " KB items", result.total, result.page, result.per_page);
  if (result.items.empty()) {
    out += "\n\nNo KB items in scope.";
    return out;
  }
  out += "\n";
  // Each row starts with its own line break, so the text does not end in one. Content and tags are
  // left out of the rows; the single-item text carries them.
  for (const QaKbItem& item : result.items) {
    out += "\n- [";
    out += item.kind;
    out += "] ";
    out += compact_preview(item.title, kQaTextTitleChars);
    out += " \u00b7 ";
    out += item.id.to_string();
    out += " \u00b7 scope=";
    qa_text_scope(out, item.workspace_id, item.project_id);
  }
  return out;
}

}  // namespace qx::tools
