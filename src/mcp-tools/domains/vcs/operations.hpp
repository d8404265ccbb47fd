// The small operations that turn fields of a decoded VcsInput into parts of
// the one request: the provider filter, the repository path and its base
// path, query pairs, required values and the project id, and the count the
// summary lines show. None of them does I/O; each refusal is a Validation
// error with the message alone.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-tools/domains/vcs/input.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

types::ClientError vcs_validation(std::string message);
// "a, b, c": the names in order, as the refusals list them.
std::string vcs_joined(std::span<const std::string_view> names);

// Absent, or one of VCS_PROVIDERS (trimmed, lower-cased); a text that is not
// blank and names no provider is refused with
// "Invalid provider '{}'. Expected one of: github, gitlab, bitbucket".
Result<std::optional<std::string>, types::ClientError> parse_vcs_provider(
    const std::optional<std::string>& provider);

// The repository path from `repo_ref`, else `owner` + `repo`, else a `repo`
// holding a "/"; else "repo_ref is required, or provide owner + repo".
// Never encoded here.
Result<std::string, types::ClientError> resolve_repo_ref(const VcsInput& input);

// "/integrations/workspaces/{ws}/vcs".
std::string vcs_workspace_base_path(const types::Uuid& workspace);
// That, then "/repos/" and the repository path as one encoded segment
// (acme/api travels as acme%2Fapi). A path that is exactly "." or ".."
// would be merged away by the HTTP stack: "Invalid repo_ref".
Result<std::string, types::ClientError> vcs_repo_base_path(const types::Uuid& workspace,
                                                           std::string_view repository);

using VcsQuery = std::vector<std::pair<std::string, std::string>>;
// Appends (key, value) when the value is present and not empty, untrimmed.
void push_vcs_query_param(VcsQuery& query, std::string_view key,
                          const std::optional<std::string>& value);
// The path, then "?" and the "key=value" pairs (both encoded) joined by "&";
// the bare path when there are none.
std::string append_vcs_query(std::string_view path, const VcsQuery& query);

// Absent, "true" or "false".
std::optional<std::string> bool_query_value(std::optional<bool> flag);
// Absent, or the trimmed copy (which may be empty).
std::optional<std::string> trim_optional(const std::optional<std::string>& text);

// "project_id is required" when absent; else `project_uuid_or_error` over
// the untrimmed text.
Result<types::Uuid, types::ClientError> require_project_uuid(
    const std::optional<std::string>& project_id);
// "Invalid project_id" when the untrimmed text is no UUID.
Result<types::Uuid, types::ClientError> project_uuid_or_error(std::string_view project_id);

// An array's length; an object's first array among "items", "projects",
// "notifications", "links" and "automations"; 1 for anything else.
std::size_t count_reply_items(const nlohmann::json& reply);

}  // namespace qx::tools
