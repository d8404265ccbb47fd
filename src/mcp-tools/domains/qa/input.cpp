/*
 * Ties each member of the qa input to its JSON name and its published description in one
 * compile-time table, and turns a call's arguments into that input. The generic decoder works from
 * the table, so the conversion function only hands the JSON over and rewraps a failure as the
 * tool's Validation error. Nothing here checks which members an action needs; the descriptions
 * name the action, and the action's own code does the checking.
 */
#include "mcp-tools/domains/qa/input.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

// The pointer serves only to select the overload for this type and is not read, so a null one will
// do. The record returned is a static constant and stays valid for the whole run.
const types::json::Record& describe(const QaInput*) {
  namespace j = types::json;
  using Q = QaInput;
  // Static because the record below refers to this array after the function has returned. The
  // order of the entries follows the struct's members; keep both in step when inserting one.
  static constexpr j::Field fields[] = {
      j::field<&Q::action>("action").facts({.description = "Action to perform", .words = QA_ACTIONS}),
      j::field<&Q::question>("question").facts(
          {.description = "Natural-language question (action=ask)"}),
      j::field<&Q::max_tokens>("max_tokens")
          .facts({.description = "Override max answer tokens (action=ask)"}),
      j::field<&Q::temperature>("temperature")
          .facts({.description = "Override sampling temperature (action=ask, default 0.2)"}),
      j::field<&Q::tags>("tags").facts(
          {.description = "Optional tags to attach to the persisted question (action=ask)"}),
      j::field<&Q::scope_summary>("scope_summary")
          .facts({.description = "Optional human-readable scope label fed into the prompt (e.g. "
                                 "'workspace=Engineering, project=mcp')"}),
      j::field<&Q::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&Q::project_id>("project_id").facts({.description = "Project ID", .format = "uuid"}),
      j::field<&Q::session_id>("session_id")
          .facts({.description =
                      "Optional MCP session id \u2014 links the question to the AI session that "
                      "asked."}),
      j::field<&Q::query>("query").facts(
          {.description = "Filter prior Q&A by free-text against question_text (action=search) "
                          "or KB title/content (action=list_kb)"}),
      j::field<&Q::asked_by_user_id>("asked_by_user_id")
          .facts({.description = "Filter prior Q&A by who asked (action=search)", .format = "uuid"}),
      j::field<&Q::tag>("tag").facts(
          {.description = "Filter prior Q&A or KB items by tag (action=search, list_kb)"}),
      j::field<&Q::page>("page").facts({.description = "Page number (1-based)"}),
      j::field<&Q::per_page>("per_page").facts({.description = "Page size"}),
      j::field<&Q::id>("id").facts(
          {.description = "KB item id (action=get_kb / update_kb / delete_kb)", .format = "uuid"}),
      j::field<&Q::title>("title").facts(
          {.description = "KB item title (action=save_kb / update_kb)"}),
      j::field<&Q::content>("content").facts(
          {.description = "KB item body (action=save_kb / update_kb)"}),
      j::field<&Q::kind>("kind").facts(
          {.description = "KB item kind (action=save_kb / update_kb)", .words = KB_KINDS}),
      j::field<&Q::metadata>("metadata")
          .facts({.description = "Optional metadata (action=save_kb / update_kb)",
                  .type = j::SchemaType::object,
                  .additional_properties_json = "true"}),
      j::field<&Q::created_by>("created_by")
          .facts({.description = "Filter KB items by creator user id (action=list_kb)",
                  .format = "uuid"}),
      j::field<&Q::answer_id>("answer_id")
          .facts({.description = "Answer id to rate (action=feedback)", .format = "uuid"}),
      j::field<&Q::score>("score").facts(
          {.description =
               "Feedback score: -1 (negative), 0 (clear), +1 (positive). action=feedback."}),
  };
  // Stops the build when an entry is added or dropped without changing the count. It compares
  // numbers only: two swapped entries, or a member added to the struct alone, still compile.
  static_assert(std::size(fields) == QA_INPUT_FIELD_COUNT);
  static constexpr j::Record record{"QaInput", fields};
  return record;
}

// Takes the arguments by rvalue so that long texts such as content can be moved out of them; the
// caller must not read the JSON afterwards.
Result<QaInput, types::ClientError> qa_input_from_value(nlohmann::json&& arguments) {
  auto decoded = types::json::from_value<QaInput>(std::move(arguments));
  if (!decoded) {
    // Only the decoder's message is kept, moved out of the failed result, which is not used again.
    return err(
        types::ClientError(types::ClientError::Validation{std::move(decoded).error().message}));
  }
  return std::move(decoded).value();
}

}  // namespace qx::tools
