/*
 * Turns the loosely filled text fields of a VcsInput into checked pieces of a request. The parse,
 * resolve and require functions return either a cleaned value or a Validation error, so a bad
 * field stops the call before a path exists. The path builders stack on each other: workspace
 * base, then repository base, then the query string added at the end. Optional values stay
 * optional until push_vcs_query_param drops the absent and empty ones.
 */
#include "mcp-tools/domains/vcs/operations.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr const char* kVcsRepoRequired = "repo_ref is required, or provide owner + repo";

}  // namespace

std::string vcs_joined(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out.append(", ");
    out.append(name);
  }
  return out;
}

types::ClientError vcs_validation(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

Result<std::optional<std::string>, types::ClientError> parse_vcs_provider(
    const std::optional<std::string>& provider) {
  if (!provider) return std::optional<std::string>{};
  // Trimmed and lower-cased before the comparison, so " GitHub " is accepted and returned as
  // "github". The refusal below quotes this normalized name, not the agent's spelling.
  std::string name = types::unicode_lowercase(types::trim_white_space(*provider));
  // A blank provider counts as no filter, the same as an absent one.
  if (name.empty()) return std::optional<std::string>{};
  for (std::string_view known : VCS_PROVIDERS) {
    if (name == known) return std::optional<std::string>{std::move(name)};
  }
  return err(vcs_validation("Invalid provider '" + name +
                            "'. Expected one of: " + vcs_joined(VCS_PROVIDERS)));
}

Result<std::string, types::ClientError> resolve_repo_ref(const VcsInput& input) {
  if (input.repo_ref) {
    const std::string_view ref = types::trim_white_space(*input.repo_ref);
    // A blank repo_ref falls through instead of failing: repo_ref "  " with owner "acme" and repo
    // "api" still gives "acme/api".
    if (!ref.empty()) return std::string(ref);
  }
  if (input.owner) {
    // A present owner decides, even an empty one beside a full path in
    // `repo`: the agent named the owner, so the repository must join it.
    const std::string_view owner = types::trim_white_space(*input.owner);
    if (input.repo) {
      const std::string_view repo = types::trim_white_space(*input.repo);
      if (!owner.empty() && !repo.empty()) return std::string(owner) + "/" + std::string(repo);
    }
    return err(vcs_validation(kVcsRepoRequired));
  }
  if (input.repo) {
    const std::string_view repo = types::trim_white_space(*input.repo);
    // Without an owner, the slash is what shows that `repo` holds a full path. A bare "api" is
    // refused below because nothing names its owner.
    if (repo.find('/') != std::string_view::npos) return std::string(repo);
  }
  return err(vcs_validation(kVcsRepoRequired));
}

std::string vcs_workspace_base_path(const types::Uuid& workspace) {
  return "/integrations/workspaces/" + workspace.to_string() + "/vcs";
}

Result<std::string, types::ClientError> vcs_repo_base_path(const types::Uuid& workspace,
                                                           std::string_view repository) {
  auto segment = client::encode_path_segment(repository);
  // Encoding refuses a path of "." or "..", so that error must be handled before the segment is
  // dereferenced.
  if (!segment) return err(vcs_validation("Invalid repo_ref"));
  return vcs_workspace_base_path(workspace) + "/repos/" + *segment;
}

void push_vcs_query_param(VcsQuery& query, std::string_view key,
                          const std::optional<std::string>& value) {
  // An empty value would otherwise travel as "key=". Text made of spaces is not empty and is kept,
  // so a caller that wants it dropped passes it through trim_optional first.
  if (!value || value->empty()) return;
  query.emplace_back(std::string(key), *value);
}

std::string append_vcs_query(std::string_view path, const VcsQuery& query) {
  std::string out(path);
  // The first pair gets "?" and later ones "&": page=2 and state=open give "?page=2&state=open".
  // The path passed in must therefore not carry a query already.
  char separator = '?';
  for (const auto& [key, value] : query) {
    out.push_back(separator);
    separator = '&';
    client::percent_encode_component(out, key);
    out.push_back('=');
    client::percent_encode_component(out, value);
  }
  return out;
}

std::optional<std::string> bool_query_value(std::optional<bool> flag) {
  if (!flag) return std::nullopt;
  return std::string(*flag ? "true" : "false");
}

std::optional<std::string> trim_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(types::trim_white_space(*text));
}

Result<types::Uuid, types::ClientError> require_project_uuid(
    const std::optional<std::string>& project_id) {
  if (!project_id) return err(vcs_validation("project_id is required"));
  return project_uuid_or_error(*project_id);
}

Result<types::Uuid, types::ClientError> project_uuid_or_error(std::string_view project_id) {
  auto parsed = types::Uuid::parse(project_id);
  if (!parsed) return err(vcs_validation("Invalid project_id"));
  return parsed.value();
}

std::size_t count_reply_items(const nlohmann::json& reply) {
  if (reply.is_array()) return reply.size();
  if (reply.is_object()) {
    for (const char* key : {"items", "projects", "notifications", "links", "automations"}) {
      const auto found = reply.find(key);
      // A listed key that holds something other than an array is skipped: {"items": {}, "links":
      // [1, 2]} counts 2. An empty array counts 0, while an object with no such array counts 1.
      if (found != reply.end() && found->is_array()) return found->size();
    }
  }
  return 1;
}

}  // namespace qx::tools
