/*
 * Maps the question, answer and knowledge-base records to their JSON names, and provides the
 * one-line preview and the project id check that the rest of the tool shares. The same tables
 * serve reading a reply and writing it back as structured content, so a changed name affects both
 * directions. A preview first tries a byte-by-byte pass for ASCII text and starts over with the
 * Unicode helpers when that pass gives up. Both ways have to give the same text for the same
 * input.
 */
#include "mcp-tools/domains/qa/records.hpp"

#include <algorithm>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace rec = types::json;

// Entries made with defaulted may be missing from the reply and then keep the member's initial
// value; here these are tags and metadata.
const rec::Record& describe(const QaQuestionShape*) {
  using R = QaQuestionShape;
  static constexpr rec::Field fields[] = {
      rec::field<&R::id>("id"),
      rec::field<&R::workspace_id>("workspace_id"),
      rec::field<&R::project_id>("project_id"),
      rec::field<&R::session_id>("session_id"),
      rec::field<&R::asked_by_user_id>("asked_by_user_id"),
      rec::field<&R::question_text>("question_text"),
      rec::defaulted<&R::tags>("tags"),
      rec::defaulted<&R::metadata>("metadata"),
      rec::field<&R::created_at>("created_at"),
  };
  static constexpr rec::Record record{
      .name = "QaQuestionShape", .fields = fields, .absent_written_as_null = true};
  return record;
}

// A reply without cached or feedback_score reads as false and 0, the initial values in the struct,
// so a missing score looks the same as a cleared one.
const rec::Record& describe(const QaAnswerShape*) {
  using R = QaAnswerShape;
  static constexpr rec::Field fields[] = {
      rec::field<&R::id>("id"),
      rec::field<&R::question_id>("question_id"),
      rec::field<&R::workspace_id>("workspace_id"),
      rec::field<&R::project_id>("project_id"),
      rec::field<&R::answer_text>("answer_text"),
      rec::field<&R::model_name>("model_name"),
      rec::defaulted<&R::source_refs>("source_refs"),
      rec::field<&R::confidence>("confidence"),
      rec::defaulted<&R::cached>("cached"),
      rec::defaulted<&R::feedback_score>("feedback_score"),
      rec::field<&R::created_at>("created_at"),
  };
  static constexpr rec::Record record{
      .name = "QaAnswerShape", .fields = fields, .absent_written_as_null = true};
  return record;
}

// Used for a single item and for the items of a list page, so a change here reaches the get, list,
// save and update replies alike.
const rec::Record& describe(const QaKbItem*) {
  using R = QaKbItem;
  static constexpr rec::Field fields[] = {
      rec::field<&R::id>("id"),
      rec::field<&R::workspace_id>("workspace_id"),
      rec::field<&R::project_id>("project_id"),
      rec::field<&R::title>("title"),
      rec::field<&R::content>("content"),
      rec::field<&R::kind>("kind"),
      rec::defaulted<&R::tags>("tags"),
      rec::defaulted<&R::metadata>("metadata"),
      rec::field<&R::created_by>("created_by"),
      rec::field<&R::created_at>("created_at"),
      rec::field<&R::updated_at>("updated_at"),
  };
  static constexpr rec::Record record{
      .name = "QaKbItem", .fields = fields, .absent_written_as_null = true};
  return record;
}

namespace {

// The preview of a text whose bytes up to the cut are all ASCII, one byte a
// character and its white space the tab to carriage return and the blank;
// none when another byte comes first, for the general reading to redo.
std::optional<std::string> ascii_compact_preview(std::string_view text, std::size_t max_chars) {
  // One character beyond the budget proves that the text is too long. With a budget of 5,
  // collecting stops at 6 characters.
  const std::size_t wanted = max_chars + 1;
  std::string out;
  out.reserve(std::min(text.size(), wanted));
  bool pending_blank = false;
  for (std::size_t i = 0; i < text.size() && out.size() < wanted; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Discards what was collected so far. A non-ASCII byte after the stopping point is not
    // reached, so such a text still takes this path.
    if (c >= 0x80) return std::nullopt;
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      // A blank is only remembered here and written when another character follows. Runs thus
      // shrink to one blank, leading ones vanish because nothing has been written yet, and
      // trailing ones neither appear nor count towards the length.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) {
      out.push_back(' ');
      pending_blank = false;
      // The blank itself may be the extra character. With a budget of 2, "ab  cd" collects "ab "
      // and stops, which is then cut to "a…".
      if (out.size() == wanted) break;
    }
    out.push_back(static_cast<char>(c));
  }
  if (out.size() <= max_chars) return out;
  // Leaves room for the ellipsis as the last character: with a budget of 5, "abcde" was returned
  // whole above, while "abcdef" becomes "abcd…". The test for 0 keeps the subtraction from
  // wrapping around.
  out.resize(max_chars == 0 ? 0 : max_chars - 1);
  out += "\u2026";
  return out;
}

}  // namespace

std::string compact_preview(std::string_view text, std::size_t max_chars) {
  // Previews are mostly of English text: a byte at a time, no decoding.
  if (auto ascii = ascii_compact_preview(text, max_chars)) return std::move(*ascii);
  // One character past the budget is enough to tell whether to cut.
  std::string joined = types::collapse_whitespace_prefix(text, max_chars + 1);
  // Counts characters, not bytes, because non-ASCII text takes several bytes for each character
  // and a byte count would cut it too early.
  if (types::count_scalar_values(joined) <= max_chars) return joined;
  std::string cut = types::take_first_chars(joined, max_chars == 0 ? 0 : max_chars - 1);
  cut += "\u2026";
  return cut;
}

// Success has two forms, a UUID or an empty optional, so callers must test the result first and
// then the optional inside it.
Result<std::optional<types::Uuid>, types::ClientError> parse_optional_project_id(
    const std::optional<std::string>& project_id) {
  if (!project_id) return std::optional<types::Uuid>{};
  const std::string_view trimmed = types::trim_white_space(*project_id);
  if (trimmed.empty()) return std::optional<types::Uuid>{};
  auto parsed = types::Uuid::parse(trimmed);
  if (!parsed) {
    return err(types::ClientError(types::ClientError::Validation{"Invalid project_id"}));
  }
  return std::optional<types::Uuid>(*parsed);
}

}  // namespace qx::tools
