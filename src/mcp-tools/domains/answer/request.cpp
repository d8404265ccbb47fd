/*
 * Turns the answer tool's arguments into one request record, field by field, and returns the first
 * refusal it meets, so a bad value later in the order stays unreported until the earlier ones are
 * put right. Optional words are trimmed first and a blank one counts as absent; the record then
 * keeps its own default or gets one picked from the action and the scope. Fields that take a fixed
 * word are looked up in the client's word tables, and the position found there becomes the enum
 * value.
 */
#include "mcp-tools/domains/answer/request.hpp"

#include <algorithm>
#include <span>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// The index of the trimmed word among `words`, none when it is not one.
std::optional<std::size_t> answer_request_word(std::string_view trimmed,
                                               std::span<const std::string_view> words) {
  // The comparison is exact and case-sensitive: among "a" and "b", "b" gives 1 and "B" gives none.
  const auto found = std::find(words.begin(), words.end(), trimmed);
  if (found == words.end()) return std::nullopt;
  return static_cast<std::size_t>(found - words.begin());
}

// For the field scope_mode and the words "a" and "b" the text reads "scope_mode must be one of: a,
// b".
types::ClientError answer_request_word_refusal(std::string_view field,
                                               std::span<const std::string_view> words) {
  std::string message = std::string(field) + " must be one of: ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) message.append(", ");
    message.append(words[i]);
  }
  return answer_refusal(std::move(message));
}

// Trimmed; empty when absent.
std::string_view answer_request_trimmed(const std::optional<std::string>& text) {
  // The view points into the string inside `text`, so it is good only while that argument lives.
  return text ? types::trim_white_space(*text) : std::string_view();
}

}  // namespace

AnswerChecked<client::AnswerRequestV1> build_request(AnswerInput input, std::string_view action) {
  const bool recent_changes = action == "recent_changes";
  // Presence alone refuses here, with no trimming, and it comes before any other check.
  if (input.request_id || input.feedback_id || input.target || input.signal) {
    return qx::err(answer_refusal("query actions do not accept receipt or feedback fields"));
  }
  client::AnswerRequestV1 request;

  const std::string_view question = answer_request_trimmed(input.question);
  if (!question.empty()) {
    request.question = std::string(question);
  } else if (recent_changes) {
    request.question = std::string(ANSWER_RECENT_CHANGES_QUESTION);
  } else {
    return qx::err(answer_refusal("question is required for action=query"));
  }

  const std::string_view scope_mode = answer_request_trimmed(input.scope_mode);
  if (!scope_mode.empty()) {
    const auto index = answer_request_word(scope_mode, client::ANSWER_SCOPE_MODE_WORDS);
    if (!index)
      return qx::err(answer_request_word_refusal("scope_mode", client::ANSWER_SCOPE_MODE_WORDS));
    // The cast relies on the enumerators standing in the same order as the words, counted from
    // zero; a word inserted in only one of the two would shift the meaning of those after it. The
    // two casts below rely on the same.
    request.scope_mode = static_cast<client::AnswerScopeMode>(*index);
  }

  auto workspaces = parse_uuid_set(input.workspace_ids, "workspace_ids");
  if (!workspaces) return qx::err(std::move(workspaces).error());
  auto projects = parse_uuid_set(input.project_ids, "project_ids");
  if (!projects) return qx::err(std::move(projects).error());
  auto& scope = request.requested_scope;
  scope.workspace_ids = std::move(*workspaces);
  scope.project_ids = std::move(*projects);

  const std::string_view visibility = answer_request_trimmed(input.visibility);
  if (visibility.empty()) {
    // The default is the narrowest level the ids name: a project and a workspace together give
    // Project, workspaces alone give Workspace, neither gives Account. Both sets must be in place
    // by now, or the answer would come out as Account each time.
    scope.visibility = !scope.project_ids.empty()     ? client::AnswerVisibilityV1::Project
                       : !scope.workspace_ids.empty() ? client::AnswerVisibilityV1::Workspace
                                                      : client::AnswerVisibilityV1::Account;
  } else {
    const auto index = answer_request_word(visibility, client::ANSWER_VISIBILITY_WORDS);
    if (!index)
      return qx::err(answer_request_word_refusal("visibility", client::ANSWER_VISIBILITY_WORDS));
    scope.visibility = static_cast<client::AnswerVisibilityV1>(*index);
  }

  const std::string_view response_mode = answer_request_trimmed(input.response_mode);
  if (response_mode.empty()) {
    // A query without a mode word is left with whatever the request record starts with.
    if (recent_changes) request.response_mode = client::AnswerResponseModeV1::Structured;
  } else {
    const auto index = answer_request_word(response_mode, client::ANSWER_RESPONSE_MODE_WORDS);
    if (!index) {
      return qx::err(
          answer_request_word_refusal("response_mode", client::ANSWER_RESPONSE_MODE_WORDS));
    }
    request.response_mode = static_cast<client::AnswerResponseModeV1>(*index);
  }

  const std::string_view timezone = answer_request_trimmed(input.timezone);
  request.client_context.timezone = std::string(timezone.empty() ? default_timezone() : timezone);

  if (input.response_budget) {
    auto budget = validate_response_budget(*input.response_budget);
    if (!budget) return qx::err(std::move(budget).error());
    request.response_budget = *budget;
  }
  if (input.latency_budget) {
    auto budget = validate_latency_budget(*input.latency_budget);
    if (!budget) return qx::err(std::move(budget).error());
    request.latency_budget = *budget;
  }

  auto account = parse_optional_uuid(input.account_id, "account_id");
  if (!account) return qx::err(std::move(account).error());
  scope.account_id = *account;
  auto current_workspace = parse_optional_uuid(input.current_workspace_id, "current_workspace_id");
  if (!current_workspace) return qx::err(std::move(current_workspace).error());
  request.client_context.current_workspace_id = *current_workspace;
  auto current_project = parse_optional_uuid(input.current_project_id, "current_project_id");
  if (!current_project) return qx::err(std::move(current_project).error());
  request.client_context.current_project_id = *current_project;
  return request;
}

}  // namespace qx::tools
